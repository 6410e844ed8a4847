/*
 * Declares the stateless adapter that getProxyFromScript gives to the script runner, so that a
 * script's questions about names and addresses are answered by ProxyDetect.
 */
#pragma once

#include "platform/proxy/ProxyScriptCallbacks.h"

// Hands a configuration script's lookups to ProxyDetect's callbacks.
class ProxyDetectScriptCallbacks : public platform::ProxyScriptCallbacks {
public:
    bool isResolvable(const std::string& host) override;
    bool resolveHostName(const std::string& host, std::string& address) override;
    bool getIPAddress(std::string& address) override;
    bool isInNet(const std::string& address, const std::string& destination,
                 const std::string& mask) override;
};
