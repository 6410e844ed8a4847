#pragma once

#include "sysint/proxy/ProxyDetectServices.h"

#include <cstdint>
#include <string>

// Finds the HTTP proxy, if any, through which this machine's settings send an HTTPS request to an
// Access Point host: automatic detection, then the configured script, then the static proxy. No
// state is kept between calls; every failure means a direct connection.
class ProxyDetect {
public:
    // True with the proxy ("host:port") in proxy when one must be used; false: connect directly.
    static bool getProxy(const char* host, std::string& proxy);
    // A script found under "http://wpad.<suffix>/wpad.dat" for a search suffix named a proxy.
    static bool getAutoDetectProxy(const char* host, std::string& proxy);
    // The configured automatic configuration script named a proxy.
    static bool getAutoConfigUrlProxy(const char* host, std::string& proxy);
    // A static proxy is configured for HTTPS and the host is not bypassed.
    static bool getStaticProxy(const char* host, std::string& proxy);
    // The script's answer for "https://<host>/" decides for a PROXY entry.
    static bool getProxyFromScript(const char* host, const char* scriptUrl, std::string& proxy);

    // The callbacks behind the script's lookups, with Windows error numbers (0 success).
    // resolveHostName: the dotted IPv4 address into buffer of *size bytes; 122 with the needed
    // size when it does not fit, 12007 when the name has no IPv4 address, 8 when memory ran out.
    static uint32_t resolveHostName(const char* host, char* buffer, unsigned long* size);
    static bool isResolvable(const char* host);
    // This computer's address: its host name resolved; 12004 when the name cannot be read.
    static uint32_t getIPAddress(char* buffer, unsigned long* size);
    // True when address and destination are addresses and destination equals address AND mask.
    static bool isInNet(const char* address, const char* destination, const char* mask);

    // Replaces what detection reads from the machine (tests); resetServices goes back to the
    // machine's own.
    static void setServices(ProxyDetectServices services);
    static void resetServices();

private:
    static ProxyDetectServices services();
};
