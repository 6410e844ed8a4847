/*
 * Registers the driver image as a kernel driver service, starts it, and tells whether that service
 * is up. Starting looks for an existing entry first and creates one from the request's destination
 * path only when there is none.
 */
#include "base/log/Logger.h"
#include "platform/services/Services.h"
#include "quillon/driver/HelperDriver.h"

namespace {

platform::ServiceConfig driverService(const char* imagePath) {
    platform::ServiceConfig config;
    // The quotes keep a path with spaces together as one program name.
    config.imagePath = std::string("\"") + imagePath + "\"";
    config.displayName = "Tarnhollow Ambrel Driver";
    config.type = platform::kServiceKernelDriver;
    // The daemon says when it serves its control device: until then the driver is not started.
    config.notifyReady = true;
    config.startType = platform::kServiceAutoStart;
    config.group = "PNP_TDI";
    config.dependencies = {"tcpip"};
    config.description = "Manages system resources needed for Ambrel";
    return config;
}

} // namespace

bool helper_install_running() {
    platform::ServiceStatus status;
    // Every state other than Stopped counts as running, and a failed query counts as not running.
    return platform::Services().queryStatus(HELPER_DRIVER_SERVICE, status) == platform::kServiceSuccess &&
           status.state != platform::ServiceState::Stopped;
}

int helper_install_start(InstallRequest* request) {
    platform::Services services;
    platform::ServiceConfig existing;
    // An existing entry keeps its configuration, even if its image path differs from the request's
    // destination.
    if (services.queryConfig(HELPER_DRIVER_SERVICE, existing) == platform::kServiceDoesNotExist) {
        const uint32_t created = services.create(HELPER_DRIVER_SERVICE, driverService(request->destination));
        if (created != platform::kServiceSuccess) {
            LOG_AT(1, "INSTALL: FAILED TO CREATE SERVICE, %d", static_cast<int>(created));
            return -1;
        }
    }
    const uint32_t started = services.start(HELPER_DRIVER_SERVICE, {});
    if (started == platform::kServiceSuccess)
        return 0;
    // Already running still gives -1: this call started nothing, and the log asks for a reboot.
    if (started == platform::kServiceAlreadyRunning)
        LOG_AT(2, "INSTALL: DRIVER IS ALREADY RUNNING. REBOOT REQUIRED");
    else
        LOG_AT(1, "INSTALL: FAILED TO START SERVICE, %d", static_cast<int>(started));
    return -1;
}
