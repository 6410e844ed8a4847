/*
 * Starts the driver's service and waits until it serves, queries it, and stops it. start_driver
 * and IsServiceRunning report through return codes, while stop_service throws an Ezo. A start can
 * succeed directly, find the service already running, or go through a separate service for a user
 * who is not an administrator; all three end in the same wait for the Running state.
 */
#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "platform/services/Services.h"
#include "platform/system/Clock.h"
#include "sysint/driver/install/InstallDriverErrors.h"
#include "sysint/driver/install/SystemInstallDriver.h"

#include <poll.h>

#include <cstdint>

namespace {

constexpr const char* kStartFunction = "InstallDriver::start_driver";
constexpr const char* kQueryFunction = "InstallDriver::IsServiceRunning";

// A started daemon serves its control device a moment later; the start is complete then, as a
// driver's start is complete once it has loaded. Bounded: a daemon that never serves fails it.
constexpr int64_t kServingBoundMs = 10000;
constexpr int kServingPollMs = 50;

// True only once the state is Running. A failed query or a state other than StartPending ends the
// wait at once, so a daemon that dies while starting is noticed without using up the ten seconds.
bool waitUntilServing(platform::Services& services) {
    // Monotonic time keeps a change of the system clock from shortening or stretching the wait.
    const int64_t deadline = platform::Clock::current().monotonicMilliseconds() + kServingBoundMs;
    for (;;) {
        platform::ServiceStatus status;
        if (services.queryStatus(SystemInstallDriver::kService, status) != platform::kServiceSuccess)
            return false;
        if (status.state == platform::ServiceState::Running)
            return true;
        // The deadline is looked at after the state, so a daemon first seen running after it still
        // counts. At 50 ms a round, 10000 ms allow about 200 queries.
        if (status.state != platform::ServiceState::StartPending ||
            platform::Clock::current().monotonicMilliseconds() >= deadline)
            return false;
        // With no descriptors poll is just a sleep; a signal that cuts it short only brings the
        // next query forward.
        poll(nullptr, 0, kServingPollMs);
    }
}

} // namespace

int SystemInstallDriver::start_driver() {
    LOG_AT(4, "START_driver Invoked \n");
    LOG_AT(4, "<%s> Invoking OpenSCManager\n", kStartFunction);
    if (const uint32_t opened = openManager(false)) {
        LOG_AT(1, "OpenSCManager: %d\n", static_cast<int>(opened));
        LOG_AT(1, "<%s> OpenSCManager sysCall failed, returning 5030060 \n", kStartFunction);
        return static_cast<int>(sysint::kDriverNoManager);
    }
    LOG_AT(4, "<%s> Invoking OpenService\n", kStartFunction);
    platform::Services services;
    platform::ServiceConfig config;
    if (const uint32_t found = services.queryConfig(kService, config)) {
        LOG_AT(1, "OpenService: %d\n", static_cast<int>(found));
        LOG_AT(1, "<%s> OpenService sysCall failed, returning 5030061,  last err = %d \n", kStartFunction,
               static_cast<int>(found));
        return static_cast<int>(sysint::kDriverNoService);
    }
    LOG_AT(4, "<%s> Invoking StartService\n", kStartFunction);
    int result = 0;
    // An already running service is a success, and a refusal to a user without administrator
    // rights is passed on to startThroughService. Any other error becomes kDriverNotStarted.
    if (const uint32_t started = services.start(kService, {})) {
        LOG_AT(1, "StartService: %d\n", static_cast<int>(started));
        LOG_AT(1, "<%s> StartService sysCall failed, returning 5030062\n", kStartFunction);
        if (started == platform::kServiceAlreadyRunning)
            result = 0;
        else if (started == platform::kServiceAccessDenied && !options.isAdmin)
            result = startThroughService();
        else
            result = static_cast<int>(sysint::kDriverNotStarted);
    }
    // Done after an already-running answer too, since that alone does not show that the state is
    // Running.
    if (result == 0 && !waitUntilServing(services)) {
        LOG_AT(1, "<%s> The driver did not come to serve its control device\n", kStartFunction);
        result = static_cast<int>(sysint::kDriverNotStarted);
    }
    LOG_AT(4, "<%s> returing status = %d\n", kStartFunction, result);
    return result;
}

int SystemInstallDriver::startThroughService() {
    // Users may start the driver's service, but our service manager starts root daemons only for
    // root: the service does it when asked to install the image it already has in place.
    LOG_AT(3, "<%s> Having the service start the driver\n", kStartFunction);
    // Every resource is the same daemon on this platform.
    const std::string bytes = readImage(kImageWin8);
    // The call needs this argument, but its answer is not used: only the return value decides.
    bool updated = false;
    if (bytes.empty() || installThroughService(bytes, false, updated) != 0)
        return static_cast<int>(sysint::kDriverNotStarted);
    return 0;
}

// The result tells whether the state could be read, not what it was: 0 for running and stopped
// alike, -1 without access, -2 when the service cannot be found and -3 when the status query
// fails.
int SystemInstallDriver::IsServiceRunning(int stopIfRunning) {
    LOG_AT(4, "ISServiceRunning Invoked \n");
    LOG_AT(4, "<%s> Invoking OpenSCManager\n", kQueryFunction);
    if (const uint32_t opened = openManager(false)) {
        LOG_AT(1, "OpenSCManager: %d\n", static_cast<int>(opened));
        LOG_AT(1, "<%s> OpenSCManager sysCall failed, returning err = %d \n", kQueryFunction, -1);
        return -1;
    }
    LOG_AT(4, "<%s> Invoking OpenService\n", kQueryFunction);
    platform::Services services;
    platform::ServiceConfig config;
    if (const uint32_t found = services.queryConfig(kService, config)) {
        LOG_AT(1, "OpenService: %d\n", static_cast<int>(found));
        LOG_AT(1, "<%s> OpenService sysCall failed, returning  err = %d \n", kQueryFunction, -2);
        return -2;
    }
    platform::ServiceStatus status;
    if (const uint32_t queried = services.queryStatus(kService, status)) {
        LOG_AT(1, "Error in Querying the service state is, err = %d\n", static_cast<int>(queried));
        return -3;
    }
    LOG_AT(3, "Query the service state is successful, state = %d\n", static_cast<int>(status.state));
    // StartPending counts as not stopped too. The outcome of the stop is only logged, and the
    // result is 0 either way.
    if (status.state != platform::ServiceState::Stopped && stopIfRunning != 0) {
        LOG_AT(2, "Service NOT Stopped , Stop it now\n");
        if (services.stop(kService, 0, nullptr) == platform::kServiceSuccess)
            LOG_AT(3, "Service Stopped successfully, ret = %d\n", 1);
        else
            LOG_AT(2, "Service NOT Stopped successfully, ret = %d\n", 0);
    }
    return 0;
}

// A timeout counts as done, so a normal return does not prove that the service has ended.
// remove_driver, which allows 2000 ms, goes on in either case.
void SystemInstallDriver::stop_service(const std::string& service, int timeoutMs) {
    platform::Services services;
    platform::ServiceStatus status;
    if (const uint32_t queried = services.queryStatus(service, status))
        throw serviceError(sysint::kDriverNotStopped, service, "QueryServiceStatus", queried);
    if (status.state == platform::ServiceState::Stopped)
        return;
    // Our manager waits for the end itself, on the process rather than by polling its state.
    const uint32_t stopped = services.stop(service, timeoutMs, &status);
    // kServiceNotActive covers a service that ended between the query above and the stop request.
    if (stopped == platform::kServiceSuccess || stopped == platform::kServiceNotActive ||
        stopped == platform::kServiceRequestTimeout)
        return;
    throw serviceError(sysint::kDriverNotStopped, service, "ControlService", stopped);
}
