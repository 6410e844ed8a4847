#pragma once

#include "testap/upgrade/UpgradeAnswer.h"
#include "testap/upgrade/UpgradeRequest.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testap {

class ApScript;

// A session cookie the Access Point issues on its 101 answer ("Set-Cookie: ZOSID=<token>") and
// looks for in the Cookie header of every later upgrade request, so a test can tell whether the
// client brought it back. The token is never logged.
class ApSessionCookie {
public:
    // An empty token is replaced by a random one.
    explicit ApSessionCookie(std::string token = "", std::string name = "ZOSID");

    const std::string& name() const { return cookieName; }
    const std::string& token() const { return cookieToken; }

    // Answers every upgrade request through this cookie: base (a plain 101 by default) with the
    // Set-Cookie header added. The script must not outlive this object, or be given another
    // handler first.
    void install(ApScript& script, UpgradeAnswer base = UpgradeAnswer());
    // Checks the request and returns base with the cookie set.
    UpgradeAnswer answer(const UpgradeRequest& request, UpgradeAnswer base = UpgradeAnswer());
    // Whether the request's Cookie header holds name=token.
    bool carriedBy(const UpgradeRequest& request) const;

    // One entry per request answered, in order: whether it carried the token.
    std::vector<bool> checks() const;
    // The check of the request with that index (0 = first answered); nullopt after the time-out.
    std::optional<bool> waitForCheck(size_t index, int timeoutMs) const;

private:
    const std::string cookieName;
    const std::string cookieToken;
    mutable std::mutex mutex;
    mutable std::condition_variable checked;
    std::vector<bool> results;
};

} // namespace testap
