/*
 * Forwards a running script's lookups to ProxyDetect's static functions, turning their C style
 * results (0 for success, text in a caller's buffer) into a bool and a std::string. It keeps no
 * state between calls.
 */
#include "sysint/proxy/ProxyDetectScriptCallbacks.h"

#include "sysint/proxy/ProxyDetect.h"

namespace {

constexpr unsigned long kScriptHostBufferSize = 254;

} // namespace

bool ProxyDetectScriptCallbacks::isResolvable(const std::string& host) {
    return ProxyDetect::isResolvable(host.c_str());
}

bool ProxyDetectScriptCallbacks::resolveHostName(const std::string& host, std::string& address) {
    char buffer[kScriptHostBufferSize];
    // Passed by address, so it must hold the full buffer size before the call.
    unsigned long size = sizeof(buffer);
    if (ProxyDetect::resolveHostName(host.c_str(), buffer, &size) != 0)
        return false;
    // Reached only on success: a failed lookup leaves address as it was.
    address = buffer;
    return true;
}

bool ProxyDetectScriptCallbacks::getIPAddress(std::string& address) {
    char buffer[kScriptHostBufferSize];
    unsigned long size = sizeof(buffer);
    if (ProxyDetect::getIPAddress(buffer, &size) != 0)
        return false;
    address = buffer;
    return true;
}

bool ProxyDetectScriptCallbacks::isInNet(const std::string& address, const std::string& destination,
                                         const std::string& mask) {
    return ProxyDetect::isInNet(address.c_str(), destination.c_str(), mask.c_str());
}
