#pragma once

#include "platform/services/ServiceControl.h"

#include <string>
#include <vector>

// The machine's DNS client as the service "Dnscache". Linux has no resolver service to restart;
// what a restart achieves on Windows, an empty cache, comes from the caching daemon that runs:
// systemd-resolved ("resolvectl flush-caches") or nscd ("nscd -i hosts"). Stopping runs that
// command; afterwards the service counts as stopped until it is started again, which the daemon,
// still running, needs nothing for. Without a caching daemon there is no cache: the service is
// not active (1062), and starting it succeeds.
class SystemDnsCacheService : public platform::ServiceControl {
public:
    // The flush command as program and arguments; empty when no cache runs.
    explicit SystemDnsCacheService(std::vector<std::string> flushCommand, int flushTimeoutMs = 30000);
    // Looks at the running daemons.
    static SystemDnsCacheService forMachine();

    uint32_t queryStatus(const std::string& name, platform::ServiceStatus& status) override;
    uint32_t start(const std::string& name, const std::vector<std::string>& arguments) override;
    // 0 once the cache is flushed; 1062 without a cache; 1053 when the command outlives the
    // flush time-out (it is killed); 1066 when it fails; errors of starting it.
    uint32_t stop(const std::string& name, int timeoutMs, platform::ServiceStatus* status) override;

    const std::vector<std::string>& flushCommand() const { return command; }

private:
    std::vector<std::string> command;
    int flushTimeoutMs;
    bool flushed = false;
};
