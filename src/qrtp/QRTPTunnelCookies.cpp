/*
 * Keeps one cookie text per host in the module state, under the module lock. The first text is
 * stored as given; later ones are merged pair by pair.
 */
#include "base/ScopedLock.h"
#include "base/StringUtilities.h"
#include "qrtp/QRTPTunnel.h"
#include "qrtp/TunnelModuleState.h"

#include <map>

namespace {

// name -> value; earlier pairs of the text win over later ones with the same name.
void addPairs(const std::string& text, std::map<std::string, std::string>& pairs) {
    size_t start = 0;
    // An empty last piece, as after a closing semicolon, is skipped. Once end is the text size,
    // start passes it and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        trim(part);
        if (!part.empty()) {
            const size_t equals = part.find('=');
            // Splits at the first equals sign: a=1=2 gives a and 1=2, while a bare b gets an empty
            // value and is written back as b=.
            const std::string name = part.substr(0, equals);
            const std::string value = equals == std::string::npos ? std::string() : part.substr(equals + 1);
            pairs.emplace(name, value);
        }
        start = end + 1;
    }
}

} // namespace

void QRTPTunnel::storeCookies(const std::string& host, const std::string& cookies) {
    ScopedLock guard(getModuleLock());
    auto& stored = tunnelModuleState().cookies;
    const auto found = stored.find(host);
    if (found == stored.end()) {
        stored.emplace(host, cookies);
        return;
    }
    std::map<std::string, std::string> pairs;
    // New pairs go in first and therefore win: stored a=1; b=2 merged with a=3 gives a=3; b=2,
    // sorted by name.
    addPairs(cookies, pairs);
    addPairs(found->second, pairs);
    std::string merged;
    for (const auto& [name, value] : pairs) {
        if (!merged.empty())
            merged += "; ";
        merged += name + "=" + value;
    }
    found->second = merged;
}

std::string QRTPTunnel::getCookies(const std::string& host) {
    ScopedLock guard(getModuleLock());
    const auto& stored = tunnelModuleState().cookies;
    const auto found = stored.find(host);
    return found == stored.end() ? std::string() : found->second;
}

void QRTPTunnel::clearCookies() {
    ScopedLock guard(getModuleLock());
    tunnelModuleState().cookies.clear();
}
