/*
 * Registers the driver as a service, starts it, records the installation in the registry, and can
 * later move an old installation to system start. The order matters: the service must exist before
 * it can be started, placed in its group or opened to users. Failures leave as Ezo exceptions with
 * a product code and the Windows error text, except in optional steps, where they are logged or
 * dropped. The Windows version decides the start type, the dependencies and whether the load order
 * is edited.
 */
#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/system/WindowsVersion.h"
#include "base/text/SystemErrorText.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceAccess.h"
#include "platform/services/Services.h"
#include "sysint/driver/install/InstallDriverErrors.h"
#include "sysint/driver/install/SystemInstallDriver.h"

#include <unistd.h>

namespace {

constexpr const char* kFunction = "InstallDriver::install_driver";

platform::ServiceConfig driverService(const std::string& imagePath, bool startAtBoot) {
    platform::ServiceConfig config;
    config.imagePath = "\"" + imagePath + "\"";
    config.displayName = "Tarnhollow Ambrel Driver";
    config.type = platform::kServiceKernelDriver;
    // The daemon says when it serves its control device: until then the driver is not started.
    config.notifyReady = true;
    // From Vista on the driver depends on bfe, the Base Filtering Engine. Earlier systems lack
    // that service, so there the driver joins the PNP_TDI group instead, and the tag requested
    // here is the one set_driver_group_order looks up later.
    if (IsVistaOrLater()) {
        config.startType = startAtBoot ? platform::kServiceAutoStart : platform::kServiceDemandStart;
        config.dependencies = {"tcpip", "bfe"};
    } else {
        config.startType = startAtBoot ? platform::kServiceSystemStart : platform::kServiceDemandStart;
        config.group = "PNP_TDI";
        config.requestTag = true;
        config.dependencies = {"tcpip"};
    }
    return config;
}

// Best effort: if the key cannot be opened, nothing is recorded and no error is raised.
void setVersion(uint32_t version) {
    platform::HKEY key = nullptr;
    if (platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, SystemInstallDriver::kAmbrelKey, &key) != 0)
        return;
    platform::regSetDwordValue(key, "DriverVersion", version);
    platform::regCloseKey(key);
}

} // namespace

// No handle is opened here. Full access is granted to root only, while a request without it
// succeeds for any user.
uint32_t SystemInstallDriver::openManager(bool fullAccess) {
    return fullAccess && geteuid() != 0 ? platform::kServiceAccessDenied : platform::kServiceSuccess;
}

Ezo SystemInstallDriver::serviceError(uint32_t code, const std::string& service, const char* function,
                                      uint32_t error) {
    Ezo failure(code, "service", service);
    failure.addDetail("function", function);
    failure.addDetail("WinError", systemErrorText(error));
    return failure;
}

void SystemInstallDriver::install_driver(bool startAtBoot) {
    LOG_AT(4, "<%s> install_driver Invoked\n", kFunction);
    // The kelp_clnt driver is cleared away first. remove_driver throws when that service is not
    // registered, so the error is only logged and the installation goes on.
    if (!IsVistaOrLater()) {
        try {
            remove_driver("kelp_clnt", "kelp_clnt.sys");
        } catch (const Ezo& error) {
            LOG_AT(1, "%s\n", error.toString().c_str());
        }
    }
    LOG_AT(4, "<%s> Invoking OpenSCManager\n", kFunction);
    if (const uint32_t opened = openManager(true)) {
        LOG_AT(1, "<%s> OpenSCManager sysCall failed, returning error-1 \n", kFunction);
        throw serviceError(sysint::kDriverServiceNotMade, kService, "OpenSCManager", opened);
    }
    // Without the folder there is nothing to install: an error, not a silent return.
    const std::string imagePath = installedPath();
    if (imagePath.empty())
        throw Ezo(sysint::kDriverNoInstallFolder);
    LOG_AT(4, "_WIN32 code\n");
    LOG_AT(3, "Running on 32-bit Windows\n");
    LOG_AT(4, "filename = %s\n", imagePath.c_str());
    LOG_AT(4, "<%s> Invoking CreateService\n", kFunction);

    platform::Services services;
    if (const uint32_t created = services.create(kService, driverService(imagePath, startAtBoot))) {
        LOG_AT(1, "<%s> CreateService sysCall failed, returning error-2, lasterror = %d \n", kFunction,
               static_cast<int>(created));
        // An existing service gets its own code, so that a caller can tell a repeated installation
        // from a failed one.
        if (created == platform::kServiceExists)
            throw Ezo(sysint::kDriverServiceExists, "service", kService);
        throw serviceError(sysint::kDriverServiceNotMade, kService, "CreateService", created);
    }
    LOG_AT(4, "<%s> Invoking StartService\n", kFunction);
    if (const uint32_t started = services.start(kService, {})) {
        LOG_AT(1, "<%s> StartService sysCall failed, returning error-3, lasterror= %d \n", kFunction,
               static_cast<int>(started));
        throw serviceError(sysint::kDriverNoManager, kService, "StartService", started);
    }
    // Needs the tag requested at creation, so it cannot run earlier. A failure costs only the load
    // order and is dropped, as the driver has already been started.
    if (!IsVistaOrLater()) {
        try {
            set_driver_group_order();
        } catch (const Ezo&) {
        }
    }
    // Reached only after a successful start, so a failed start writes neither the version nor the
    // installed key.
    setVersion(kVersion);
    // Our registry has no volatile keys: the key marks an installation until it is removed.
    platform::HKEY installedKey = nullptr;
    if (platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, kInstalledKey, &installedKey) == 0)
        platform::regCloseKey(installedKey);
    // An exception from here reaches the caller although the version and the installed key are
    // already written.
    set_driver_service_dacl();
}

void SystemInstallDriver::set_driver_service_dacl() {
    if (const uint32_t opened = openManager(true))
        throw Ezo(sysint::kDriverServiceAclNotSet, "OpenSCManager", systemErrorText(opened));
    const uint32_t set = platform::setServiceAccess(kService, kUsersSid, kUsersAccess);
    // One platform call covers two Windows steps, so its result picks the step to name: a missing
    // service is reported as OpenService, any other failure as SetServiceObjectSecurity.
    if (set == platform::kServiceDoesNotExist)
        throw Ezo(sysint::kDriverServiceAclNotSet, "OpenService", systemErrorText(set));
    if (set != 0)
        throw Ezo(sysint::kDriverServiceAclNotSet, "SetServiceObjectSecurity", systemErrorText(set));
}

void SystemInstallDriver::set_driver_system_start() {
    platform::Services services;
    platform::ServiceConfig config;
    if (const uint32_t opened = openManager(true))
        throw serviceError(sysint::kDriverOrderNotReset, kService, "OpenSCManager", opened);
    // The configuration itself is not used; the query only makes a missing service fail with a
    // different code from a refused change.
    if (const uint32_t found = services.queryConfig(kService, config))
        throw serviceError(sysint::kDriverOrderNotReset, kService, "OpenService", found);
    if (const uint32_t changed = services.changeStartType(kService, platform::kServiceSystemStart))
        throw serviceError(sysint::kDriverNotSystemStart, kService, "ChangeServiceConfig", changed);
}

void SystemInstallDriver::migrate_driver_version() {
    // Starting from kOldVersion makes a missing key, a missing value and a value of the wrong type
    // or size all count as an old installation.
    uint32_t version = kOldVersion;
    platform::HKEY key = nullptr;
    if (platform::regOpenKey(platform::HKEY_LOCAL_MACHINE, kAmbrelKey, platform::KEY_READ, &key) == 0) {
        uint32_t type = 0;
        uint32_t value = 0;
        uint32_t size = sizeof value;
        if (platform::regQueryValue(key, "DriverVersion", &type, &value, &size) == 0 &&
            type == platform::REG_DWORD && size == sizeof value)
            version = value;
        platform::regCloseKey(key);
    }
    if (version != kOldVersion)
        return;
    // The start type is changed before the version is written: if the change throws, the old
    // version stays recorded and the next call tries again.
    set_driver_system_start();
    setVersion(kMigratedVersion);
}
