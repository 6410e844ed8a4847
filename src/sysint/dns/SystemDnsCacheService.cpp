/*
 * Presents flushing the machine's DNS cache as stopping and starting a service. The factory picks
 * a flush command by the daemon found running, stop runs it as a child process and waits for it,
 * and a flag remembers the success until start clears it. The reported status is derived from the
 * command and that flag, not from the daemon itself.
 */
#include "sysint/dns/SystemDnsCacheService.h"

#include "sysint/dns/DnsCacheRestart.h"

#include "base/log/Logger.h"
#include "base/system/ProcessUtilities.h"
#include "platform/process/Process.h"
#include "platform/system/SystemError.h"

#include <strings.h>

#include <cerrno>
#include <csignal>

namespace {

bool isDnsCache(const std::string& name) {
    return strcasecmp(name.c_str(), kDnsCacheServiceName) == 0;
}

} // namespace

SystemDnsCacheService::SystemDnsCacheService(std::vector<std::string> flushCommand, int flushTimeoutMs)
    : command(std::move(flushCommand)), flushTimeoutMs(flushTimeoutMs) {}

SystemDnsCacheService SystemDnsCacheService::forMachine() {
    // Checked first, so systemd-resolved is the one flushed when both daemons run.
    if (isProcessRunning("systemd-resolved"))
        return SystemDnsCacheService({"resolvectl", "flush-caches"});
    if (isProcessRunning("nscd"))
        return SystemDnsCacheService({"nscd", "-i", "hosts"});
    return SystemDnsCacheService({});
}

uint32_t SystemDnsCacheService::queryStatus(const std::string& name, platform::ServiceStatus& status) {
    if (!isDnsCache(name))
        return platform::kServiceDoesNotExist;
    status.state =
        command.empty() || flushed ? platform::ServiceState::Stopped : platform::ServiceState::Running;
    status.processId = 0;
    return platform::kServiceSuccess;
}

uint32_t SystemDnsCacheService::start(const std::string& name,
                                      const std::vector<std::string>& /*arguments*/) {
    if (!isDnsCache(name))
        return platform::kServiceDoesNotExist;
    flushed = false;
    return platform::kServiceSuccess;
}

uint32_t SystemDnsCacheService::stop(const std::string& name, int /*timeoutMs*/,
                                     platform::ServiceStatus* status) {
    if (!isDnsCache(name))
        return platform::kServiceDoesNotExist;
    // Filled before anything can fail, so a caller gets a state along with an error; without a
    // command that state is Stopped.
    if (status != nullptr)
        queryStatus(name, *status);
    if (command.empty())
        return platform::kServiceNotActive;
    platform::LaunchRequest request;
    request.arguments = command;
    int pid = 0;
    if (!platform::launchProcess(request, &pid))
        return platform::lastError();
    int exitCode = 0;
    if (!platform::waitForProcess(pid, flushTimeoutMs, &exitCode)) {
        // The error is taken before the kill and the second wait, either of which could overwrite
        // errno.
        const uint32_t error = errno == ETIMEDOUT ? platform::kServiceRequestTimeout : platform::lastError();
        kill(pid, SIGKILL);
        // Collects the killed child so that it does not remain as a zombie; its exit code no
        // longer matters.
        platform::waitForProcess(pid, 5000, nullptr);
        LOG_WARNING("%s did not finish", command.front().c_str());
        return error;
    }
    if (exitCode != 0) {
        LOG_WARNING("%s ended with %d", command.front().c_str(), exitCode);
        return platform::kServiceSpecificError;
    }
    // Set before the status is queried again, which then reports Stopped instead of Running.
    flushed = true;
    if (status != nullptr)
        queryStatus(name, *status);
    return platform::kServiceSuccess;
}
