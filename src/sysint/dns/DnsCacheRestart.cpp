/*
 * Refreshes the DNS cache, either by restarting the DNS client service or by asking the privileged
 * service for a flush. startRestartDnsCacheThread packs the target and time-out into a result and
 * gives it to a worker thread; runDnsCacheRestart does the job and picks the way by isAdmin.
 * Failed steps throw Ezo, which runDnsCacheRestart turns into a false success flag and an error
 * text in the result.
 */
#include "sysint/dns/DnsCacheRestart.h"

#include "sysint/dns/DnsCacheErrors.h"
#include "sysint/dns/RestartDnsCacheThread.h"
#include "sysint/dns/SystemDnsCacheService.h"
#include "sysint/update/UpdateHelper.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/text/SystemErrorText.h"
#include "platform/system/Clock.h"
#include "platform/system/SystemError.h"

#include <chrono>
#include <thread>

namespace {

// All failures of the service restart share one code; the step name and the system's text tell
// them apart.
[[noreturn]] void fail(const char* step, uint32_t error) {
    throw Ezo(sysint::kDnsCacheReloadFailed, step, systemErrorText(error));
}

void sleepFor(unsigned ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

bool startRestartDnsCacheThread(const std::weak_ptr<RestartDnsCacheResultReceiver>& target,
                                std::string& error, const DnsCacheRestartContext& context) {
    auto result = std::make_unique<RestartDNSCacheServiceResult>();
    // Held weakly, so a running restart does not keep the receiver alive.
    result->target = target;
    result->timeout = kDnsCacheRestartTimeoutMs;
    Reference<RestartDnsCacheThread> worker(new RestartDnsCacheThread(std::move(result), context));
    if (!worker->start()) {
        // Read at once, before building the message can change the last error.
        const uint32_t code = platform::lastError();
        error = "Failed to launch restart DNSCache thread. Details: " + systemErrorText(code);
        return false;
    }
    return true; // the running thread holds the worker until its end
}

void runDnsCacheRestart(RestartDNSCacheServiceResult& result, const DnsCacheRestartContext& context) {
    // Assumed true until an Ezo is caught below; the end time is set after the try block so that a
    // failed run gets one too.
    result.success = true;
    result.startTime = platform::Clock::current().wallSeconds();
    try {
        const unsigned timeout = static_cast<unsigned>(result.timeout);
        if (context.isAdmin) {
            if (context.services)
                restartDnsCacheService(timeout, *context.services, context.sleep ? context.sleep : sleepFor);
            else
                restartDnsCacheService(timeout);
            // Reached only when the service restart did not throw.
            if (context.reloadNetBios)
                context.reloadNetBios();
            else
                reloadNetBiosNameCache();
        } else if (!context.flushThroughQuillon || !context.flushThroughQuillon(timeout)) {
            // Covers a missing flush function as well as one that returned false.
            throw Ezo(sysint::kDnsCacheReloadFailed, "Quillon", "Flush DNS cache failed");
        }
    } catch (const Ezo& error) {
        result.success = false;
        result.errorText = error.getUserMessage(true);
    }
    result.endTime = platform::Clock::current().wallSeconds();
}

void restartDnsCacheService(unsigned timeoutMs, platform::ServiceControl& services,
                            const std::function<void(unsigned)>& sleep) {
    // Monotonic time, so setting the computer's clock cannot stretch or cut short the wait.
    const int64_t begin = platform::Clock::current().monotonicMilliseconds();
    platform::ServiceStatus status;
    const uint32_t stopped = services.stop(kDnsCacheServiceName, 0, &status);
    if (stopped == platform::kServiceDoesNotExist)
        fail("OpenService", stopped);
    // These answers can mean that the service is already stopped or on its way there, so the loop
    // below decides by its state.
    if (stopped != platform::kServiceSuccess && stopped != platform::kServiceInvalidControl &&
        stopped != platform::kServiceCannotAcceptControl && stopped != platform::kServiceNotActive)
        fail("ControlService", stopped);

    // For 30000 ms this is 32 queries. It ends the loop even when the given sleep returns without
    // real time passing, where the elapsed time alone would not.
    const unsigned lastQuery = timeoutMs / 1000 + 2;
    for (unsigned query = 1;; ++query) {
        // The pause comes before the first query, so even a service that was already stopped costs
        // one.
        sleep(1000);
        const uint32_t queried = services.queryStatus(kDnsCacheServiceName, status);
        if (queried != platform::kServiceSuccess)
            fail("QueryServiceStatusEx", queried);
        if (status.state == platform::ServiceState::Stopped)
            break;
        // Looked at only after the state, so a stop seen by the last query still counts as
        // success.
        const int64_t elapsed = platform::Clock::current().monotonicMilliseconds() - begin;
        if (elapsed > static_cast<int64_t>(timeoutMs) || query == lastQuery)
            fail("ServiceWaitTimeout", platform::kServiceRequestTimeout);
    }

    const uint32_t started = services.start(kDnsCacheServiceName, {});
    if (started == platform::kServiceDoesNotExist)
        fail("OpenService", started);
    // If something else started the service in the meantime, the goal is reached all the same.
    if (started != platform::kServiceSuccess && started != platform::kServiceAlreadyRunning)
        fail("StartService", started);
}

void restartDnsCacheService(unsigned timeoutMs) {
    SystemDnsCacheService services = SystemDnsCacheService::forMachine();
    restartDnsCacheService(timeoutMs, services, sleepFor);
}

void reloadNetBiosNameCache() {
    UpdateHelper::__ShellExecute(nullptr, "open", "net", "cache flush", nullptr, 0);
}
