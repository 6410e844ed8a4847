#pragma once

#include "sysint/dns/RestartDNSCacheServiceResult.h"

#include "platform/services/ServiceControl.h"

#include <functional>
#include <memory>
#include <string>

// Reloading the DNS client's cache after a configuration changed the DNS settings. With
// administrator rights the DNS client service ("Dnscache") is stopped and started again and the
// NetBIOS name cache reloaded; without them the privileged service is asked to flush the caches.

constexpr const char* kDnsCacheServiceName = "Dnscache";
constexpr int kDnsCacheRestartTimeoutMs = 30000;

// What a restart works with; tests replace any of it.
struct DnsCacheRestartContext {
    bool isAdmin = false; // the application's administrator flag
    // The DNS client service; null: the machine's (SystemDnsCacheService::forMachine).
    std::shared_ptr<platform::ServiceControl> services;
    // The privileged service's flush request with a time-out in ms; null fails as that would.
    std::function<bool(unsigned)> flushThroughQuillon;
    // Null: reloadNetBiosNameCache.
    std::function<void()> reloadNetBios;
    // The pause between status queries; null: a real sleep.
    std::function<void(unsigned)> sleep;
};

// Starts the worker thread and returns at once. False with error = "Failed to launch restart
// DNSCache thread. Details: " and the system's error text when no thread can be made.
bool startRestartDnsCacheThread(const std::weak_ptr<RestartDnsCacheResultReceiver>& target,
                                std::string& error,
                                const DnsCacheRestartContext& context = DnsCacheRestartContext());

// Stops the DNS client service, waits for its stop (a query a second, up to the time-out or
// timeoutMs / 1000 + 2 queries) and starts it again. Throws Ezo 5030126 naming the failed step.
void restartDnsCacheService(unsigned timeoutMs, platform::ServiceControl& services,
                            const std::function<void(unsigned)>& sleep);
void restartDnsCacheService(unsigned timeoutMs);

// Reloads the NetBIOS name cache (samba's "net cache flush"); does not wait, ignores the result.
void reloadNetBiosNameCache();

// The worker's job, run on the calling thread: fills success, error text and times.
void runDnsCacheRestart(RestartDNSCacheServiceResult& result, const DnsCacheRestartContext& context);
