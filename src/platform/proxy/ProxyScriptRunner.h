#pragma once

#include "platform/proxy/ProxyScriptCallbacks.h"

#include <string>

namespace platform {

// Runs a proxy auto-configuration script (JavaScript, usually downloaded) and asks its
// FindProxyForURL(url, host). The script runs in a child process of ours that sees only the
// standard language, the usual PAC helper functions and the callbacks (answered here, in the
// parent, over a socket pair); it has no file or network access of its own, a memory budget, and
// is killed when it takes longer than the time limit. The limit covers the lookups made for it.
class ProxyScriptRunner {
public:
    static constexpr int kDefaultTimeLimitMs = 10000;
    // The answer is received into a 1024-byte buffer with its terminating NUL.
    static constexpr size_t kAnswerLimit = 1023;

    explicit ProxyScriptRunner(ProxyScriptCallbacks& callbacks, int timeLimitMs = kDefaultTimeLimitMs);

    // True with the script's answer ("PROXY p:8080; DIRECT"). False when the script does not
    // compile, throws, answers no string or a longer one than kAnswerLimit, crashes, runs out of
    // memory or runs out of time, or the child cannot be started.
    bool findProxyForUrl(const std::string& script, const std::string& url, const std::string& host,
                         std::string& answer);

private:
    // Answers the child's requests until it gives its answer; false on failure or time-out.
    bool serve(int socket, long long deadline, std::string& answer);

    ProxyScriptCallbacks& callbacks;
    int timeLimitMs;
};

} // namespace platform
