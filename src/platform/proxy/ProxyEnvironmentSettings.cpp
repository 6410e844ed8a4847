#include "platform/proxy/ProxyEnvironmentSettings.h"

#include "platform/proxy/ProxyBypassMapping.h"

#include <cstdlib>
#include <utility>

namespace platform {

namespace {

std::optional<std::string> processEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

bool bypassesEverything(const std::string& patterns) {
    for (const std::string& pattern : splitPatternList(patterns))
        if (pattern == "*")
            return true;
    return false;
}

} // namespace

ProxyEnvironmentSettings::ProxyEnvironmentSettings(Lookup lookup)
    : lookup(lookup ? std::move(lookup) : Lookup(processEnvironment)) {}

std::string ProxyEnvironmentSettings::value(const char* lowerName, const char* upperName) {
    std::optional<std::string> found = lookup(lowerName);
    if (!found)
        found = lookup(upperName);
    return found ? *found : std::string();
}

bool ProxyEnvironmentSettings::namesProxy() {
    return !value("https_proxy", "HTTPS_PROXY").empty() || !value("all_proxy", "ALL_PROXY").empty();
}

bool ProxyEnvironmentSettings::query(ProxySettings& settings, uint32_t& error) {
    error = 0;
    settings = ProxySettings();
    const std::string noProxy = value("no_proxy", "NO_PROXY");
    if (bypassesEverything(noProxy))
        return true;
    const std::string all = proxyFromUrl(value("all_proxy", "ALL_PROXY"));
    const std::string https = proxyFromUrl(value("https_proxy", "HTTPS_PROXY"));
    if (!all.empty())
        settings.proxy = all;
    if (!https.empty())
        settings.proxy += (settings.proxy.empty() ? "https=" : " https=") + https;
    if (!settings.proxy.empty()) {
        settings.flags |= ProxySettings::kProxy;
        settings.bypass = bypassFromPatternList(noProxy);
    }
    return true;
}

} // namespace platform
