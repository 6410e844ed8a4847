/*
 * Builds the set of services through which proxy detection reaches the real machine: system
 * settings, script download, search suffixes and name lookup.
 */
#include "sysint/proxy/ProxyDetectServices.h"

#include "platform/net/Resolve.h"
#include "platform/netconfig/ResolvConf.h"
#include "platform/proxy/ProxyScriptDownload.h"
#include "platform/proxy/ProxySystemSettings.h"

ProxyDetectServices ProxyDetectServices::machine(const std::string& resolvConfPath) {
    ProxyDetectServices services;
    services.settings =
        std::make_shared<platform::ProxySystemSettings>(platform::ProxySystemSettings::machine());
    services.scripts = std::make_shared<platform::ProxyScriptDownload>();
    // The path is captured by value because the function outlives this call.
    services.searchSuffixes = [resolvConfPath] { return platform::ResolvConf(resolvConfPath).searchList(); };
    services.nameResolves = [](const std::string& host) {
        std::vector<platform::Ipv4Endpoint> addresses;
        // Only IPv4 counts, and success without an address is a failure; port 80 just completes
        // the endpoints, which are dropped.
        return platform::resolveTcpIpv4(host, 80, addresses) == 0 && !addresses.empty();
    };
    return services;
}
