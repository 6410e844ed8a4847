#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The machine's proxy settings for outgoing requests, in the form of the Internet settings of the
// system this program was designed for: type flags, the automatic configuration script's URL, the
// static proxy list ("host:port" for every scheme, "scheme=host:port" for one, blank-separated) and
// the bypass list (blank-separated; "<local>", exact names and names with '*' at either end).
struct ProxySettings {
    static constexpr uint32_t kDirect = 1;
    static constexpr uint32_t kProxy = 2;
    static constexpr uint32_t kAutoProxyUrl = 4;
    static constexpr uint32_t kAutoDetect = 8;

    uint32_t flags = kDirect;
    std::string autoConfigUrl;
    std::string proxy;
    std::string bypass;
};

// Where the settings come from; tests give a fake.
class ProxySettingsSource {
public:
    virtual ~ProxySettingsSource() = default;
    // False with a Windows error number when the settings cannot be read.
    virtual bool query(ProxySettings& settings, uint32_t& error) = 0;
};

} // namespace platform
