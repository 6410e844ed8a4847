#pragma once

#include <string>

namespace platform {

// What a proxy configuration script may ask of this machine besides computing: the name lookups
// and address test its helper functions need. They run in the caller's process, never in the
// script's.
class ProxyScriptCallbacks {
public:
    virtual ~ProxyScriptCallbacks() = default;
    virtual bool isResolvable(const std::string& host) = 0;
    // The dotted IPv4 address of a name (or the numeric host itself); false when there is none.
    virtual bool resolveHostName(const std::string& host, std::string& address) = 0;
    // This computer's address.
    virtual bool getIPAddress(std::string& address) = 0;
    // True when address AND mask equals destination (all dotted texts).
    virtual bool isInNet(const std::string& address, const std::string& destination,
                         const std::string& mask) = 0;
};

} // namespace platform
