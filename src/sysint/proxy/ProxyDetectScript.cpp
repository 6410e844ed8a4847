/*
 * Finds the proxy for an https host by downloading a configuration script, running it under a time
 * limit and parsing its answer. The script's own lookups come back through
 * ProxyDetectScriptCallbacks. A false result covers failure and a direct connection alike, and
 * leaves proxy untouched.
 */
#include "sysint/proxy/ProxyDetect.h"

#include "base/text/StringUtilities.h"
#include "platform/proxy/ProxyScriptRunner.h"
#include "sysint/proxy/ProxyDetectScriptCallbacks.h"

namespace {

// The proxy of the first entry that decides: "PROXY host:port" yes, "DIRECT" no; other entries
// (SOCKS ...) and a PROXY entry that names nothing are passed over.
bool proxyFromAnswer(const std::string& answer, std::string& proxy) {
    size_t start = 0;
    // The bound includes size(), so a trailing ';' or an empty answer gives one more, empty entry,
    // which is passed over.
    while (start <= answer.size()) {
        size_t end = answer.find(';', start);
        if (end == std::string::npos)
            end = answer.size();
        std::string entry = answer.substr(start, end - start);
        trim(entry);
        start = end + 1;
        if (compareNoCase(entry, "DIRECT") == 0)
            return false;
        if (!startsWithNoCase(entry, "PROXY"))
            continue;
        // For "SOCKS a:1; PROXY b:80" the second entry has its blank at 5, so named becomes
        // "b:80".
        const size_t blank = entry.find(' ');
        std::string named = blank == std::string::npos ? std::string() : entry.substr(blank + 1);
        trim(named);
        if (named.empty())
            continue;
        proxy = named;
        return true;
    }
    return false;
}

} // namespace

bool ProxyDetect::getProxyFromScript(const char* host, const char* scriptUrl, std::string& proxy) {
    if (host == nullptr || scriptUrl == nullptr)
        return false;
    // A copy, so its shared pointers keep the script source alive even if the services are
    // replaced during the download.
    const ProxyDetectServices current = services();
    std::string script;
    if (!current.scripts->fetch(scriptUrl, script))
        return false;
    const std::string url = std::string("https://") + host + "/";
    ProxyDetectScriptCallbacks callbacks;
    platform::ProxyScriptRunner runner(callbacks, current.scriptTimeLimitMs);
    std::string answer;
    if (!runner.findProxyForUrl(script, url, host, answer))
        return false;
    return proxyFromAnswer(answer, proxy);
}
