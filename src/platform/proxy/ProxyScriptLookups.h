#pragma once

#include "platform/proxy/ProxyScriptCallbacks.h"

#include <string>
#include <sys/types.h>

namespace platform {

// Answers a proxy script's lookup requests with the callbacks, in a child of ours started at the
// first request. A name lookup cannot be stopped inside this process (the resolver has no deadline
// we could give it), but a child can be killed: so the script's time limit also covers the lookups
// made for it, whatever the resolver does.
class ProxyScriptLookups {
public:
    explicit ProxyScriptLookups(ProxyScriptCallbacks& callbacks);
    // Kills and collects the child.
    ~ProxyScriptLookups();
    ProxyScriptLookups(const ProxyScriptLookups&) = delete;
    ProxyScriptLookups& operator=(const ProxyScriptLookups&) = delete;

    // The reply to a request (a proxyscript message) by the deadline (monotonic milliseconds);
    // false when the child cannot be started or gives no reply in time.
    bool answer(const std::string& request, long long deadline, std::string& reply);

private:
    bool start();
    [[noreturn]] void serve(int socket);
    std::string replyTo(const std::string& request);

    ProxyScriptCallbacks& callbacks;
    int socket = -1;
    pid_t child = 0;
};

} // namespace platform
