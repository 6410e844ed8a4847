#pragma once

#include "platform/proxy/ProxySettings.h"

#include <functional>
#include <optional>
#include <string>

namespace platform {

// The proxy settings of the process environment, as command-line programs read them:
// https_proxy (or HTTPS_PROXY) for HTTPS, all_proxy (ALL_PROXY) for every scheme, and no_proxy
// (NO_PROXY) for the hosts reached directly ("*" there: no proxy at all). The lower-case name wins.
class ProxyEnvironmentSettings : public ProxySettingsSource {
public:
    using Lookup = std::function<std::optional<std::string>(const char* name)>;

    // lookup: the environment's values; the process environment when empty.
    explicit ProxyEnvironmentSettings(Lookup lookup = {});

    // Static settings when a proxy is named, the direct flag alone otherwise; never fails.
    bool query(ProxySettings& settings, uint32_t& error) override;

    // True when the environment names a proxy at all (even one no_proxy turns off).
    bool namesProxy();

private:
    std::string value(const char* lowerName, const char* upperName);

    Lookup lookup;
};

} // namespace platform
