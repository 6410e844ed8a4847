/*
 * Hands out one cookie with each upgrade answer and records whether the request already carried
 * it. The handler set by install passes each request to answer, which compares the request's
 * cookies with the token, appends the outcome under the mutex and then wakes the waiters. Name and
 * token are const, so only the result list needs the lock.
 */
#include "testap/upgrade/ApSessionCookie.h"

#include "testap/ApScript.h"

#include <chrono>
#include <random>

namespace testap {

namespace {

std::string randomToken() {
    std::random_device source;
    static const char kDigits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 32; ++i)
        token.push_back(kDigits[source() % 16]);
    return token;
}

} // namespace

ApSessionCookie::ApSessionCookie(std::string token, std::string name)
    : cookieName(std::move(name)), cookieToken(token.empty() ? randomToken() : std::move(token)) {}

void ApSessionCookie::install(ApScript& script, UpgradeAnswer base) {
    // The handler keeps its own copy of base and passes a fresh copy to each call, so cookie lines
    // do not pile up from one answer to the next.
    script.setUpgradeHandler([this, base](const UpgradeRequest& request) { return answer(request, base); });
}

UpgradeAnswer ApSessionCookie::answer(const UpgradeRequest& request, UpgradeAnswer base) {
    const bool carried = carriedBy(request);
    {
        std::lock_guard lock(mutex);
        results.push_back(carried);
    }
    checked.notify_all();
    return base.setCookie(cookieName, cookieToken);
}

bool ApSessionCookie::carriedBy(const UpgradeRequest& request) const {
    for (const auto& [name, value] : request.cookies()) {
        if (name == cookieName && value == cookieToken)
            return true;
    }
    return false;
}

std::vector<bool> ApSessionCookie::checks() const {
    std::lock_guard lock(mutex);
    return results;
}

std::optional<bool> ApSessionCookie::waitForCheck(size_t index, int timeoutMs) const {
    std::unique_lock lock(mutex);
    // Index 0 needs one stored result, index 2 needs three.
    if (!checked.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return results.size() > index; }))
        return std::nullopt;
    return results[index];
}

} // namespace testap
