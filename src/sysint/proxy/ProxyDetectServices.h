#pragma once

#include "platform/proxy/ProxyScriptSource.h"
#include "platform/proxy/ProxySettings.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// What proxy detection reads from the machine. The defaults are the real ones; tests replace them
// with ProxyDetect::setServices.
struct ProxyDetectServices {
    // The proxy settings (environment, desktop).
    std::shared_ptr<platform::ProxySettingsSource> settings;
    // Downloads configuration scripts.
    std::shared_ptr<platform::ProxyScriptSource> scripts;
    // The resolver's search suffixes, for automatic detection.
    std::function<std::vector<std::string>()> searchSuffixes;
    // Whether a name resolves (a detection candidate "wpad.<suffix>").
    std::function<bool(const std::string& host)> nameResolves;
    // How long a configuration script may run.
    int scriptTimeLimitMs = 10000;

    // The real ones, with the resolver configuration at resolvConfPath.
    static ProxyDetectServices machine(const std::string& resolvConfPath = "/etc/resolv.conf");
};
