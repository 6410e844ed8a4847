/*
 * Keeps the cookies of each host as one "name=value; ..." text and changes them by parsing,
 * merging and joining again. New text is split into pairs, which go one at a time into a sorted
 * map within the limits of a host; the map is then written back as text, so merged cookies come
 * out in name order. The public methods share one table of hosts guarded by the cookie lock, while
 * the helpers work only on what they are given and take no lock.
 */
#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "base/threads/ScopedLock.h"
#include "qrtp/tunnel/QRTPTunnel.h"
#include "qrtp/tunnel/TunnelModuleState.h"

#include <map>
#include <vector>

namespace {

using Pairs = std::map<std::string, std::string>;

// The pairs of "name=value; ..." in their order; a name without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> pairsOf(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = 0;
    // start ends up at size + 1 after the last part, which stops the loop; empty parts, as in
    // "a=1;;b=2", are skipped below.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        trim(part);
        if (!part.empty()) {
            const size_t equals = part.find('=');
            // Only the first "=" splits: "a=b=c" gives the name "a" and the value "b=c".
            pairs.emplace_back(part.substr(0, equals),
                               equals == std::string::npos ? std::string() : part.substr(equals + 1));
        }
        start = end + 1;
    }
    return pairs;
}

size_t bytesOf(const Pairs& pairs) {
    // Each pair counts its separators, the last one too, so the sum is two above the joined
    // length: "a=1; b=2" has 8 bytes but counts as 10.
    size_t bytes = 0;
    for (const auto& [name, value] : pairs)
        bytes += name.size() + value.size() + 3; // "=" and "; "
    return bytes;
}

// Adds or replaces one pair within the limits of a host.
void addPair(const std::string& host, const std::string& name, const std::string& value, Pairs& into) {
    if (const auto found = into.find(name); found != into.end()) {
        found->second = value;
        if (bytesOf(into) <= QRTPTunnel::MAX_COOKIE_BYTES_PER_HOST)
            return;
        // A new value that breaks the byte limit removes the cookie altogether; the old value is
        // not put back.
        into.erase(found);
    } else {
        // The pair goes in first and is measured in place; taking it out again restores the map as
        // it was.
        into.emplace(name, value);
        if (into.size() <= QRTPTunnel::MAX_COOKIES_PER_HOST &&
            bytesOf(into) <= QRTPTunnel::MAX_COOKIE_BYTES_PER_HOST)
            return;
        into.erase(name);
    }
    LOG_WARNING("Dropped the cookie %s of %s: the cookies of one host are limited", name.c_str(),
                host.c_str());
}

// Adds the pairs of text; within the text the first of a name wins.
void addPairs(const std::string& host, const std::string& text, Pairs& into) {
    // into cannot tell a stored cookie from one added a moment ago, so seen does: "a=1; a=2" adds
    // 1 and skips 2, yet an "a" stored earlier is still replaced.
    Pairs seen;
    for (const auto& [name, value] : pairsOf(text))
        if (seen.emplace(name, value).second)
            addPair(host, name, value, into);
}

std::string joined(const Pairs& pairs) {
    std::string text;
    for (const auto& [name, value] : pairs) {
        if (!text.empty())
            text += "; ";
        text += name + "=" + value;
    }
    return text;
}

} // namespace

namespace {

// A first text of a host as it stands when it is within the limits, else its pairs that are.
std::string withinLimits(const std::string& host, const std::string& cookies) {
    Pairs pairs;
    addPairs(host, cookies, pairs);
    // A dropped pair or a repeated name leaves the map smaller than the parsed list, and the text
    // is then rebuilt. Otherwise it is returned untouched, with its own order and spacing.
    if (cookies.size() <= QRTPTunnel::MAX_COOKIE_BYTES_PER_HOST && pairs.size() == pairsOf(cookies).size())
        return cookies;
    return joined(pairs);
}

} // namespace

void QRTPTunnel::storeCookies(const std::string& host, const std::string& cookies) {
    ScopedLock guard(tunnelCookieLock());
    auto& stored = tunnelModuleState().cookies;
    const auto found = stored.find(host);
    if (found == stored.end()) {
        stored.emplace(host, withinLimits(host, cookies));
        return;
    }
    Pairs pairs;
    addPairs(host, found->second, pairs);
    // The new values win over the stored ones.
    addPairs(host, cookies, pairs);
    found->second = joined(pairs);
}

void QRTPTunnel::replaceCookies(const std::string& host, const std::string& cookies) {
    // Parsing needs no shared state, so it is done before the lock is taken.
    const std::string kept = withinLimits(host, cookies);
    ScopedLock guard(tunnelCookieLock());
    tunnelModuleState().cookies[host] = kept;
}

std::string QRTPTunnel::getCookies(const std::string& host) {
    ScopedLock guard(tunnelCookieLock());
    const auto& stored = tunnelModuleState().cookies;
    const auto found = stored.find(host);
    return found == stored.end() ? std::string() : found->second;
}

void QRTPTunnel::removeCookies(const std::string& host, std::initializer_list<const char*> names) {
    ScopedLock guard(tunnelCookieLock());
    auto& stored = tunnelModuleState().cookies;
    const auto found = stored.find(host);
    if (found == stored.end())
        return;
    Pairs pairs;
    addPairs(host, found->second, pairs);
    for (const char* name : names)
        pairs.erase(name);
    // The host keeps its entry even when no cookie is left; getCookies then gives the same empty
    // text as for an unknown host.
    found->second = joined(pairs);
}

void QRTPTunnel::clearCookies() {
    ScopedLock guard(tunnelCookieLock());
    tunnelModuleState().cookies.clear();
}
