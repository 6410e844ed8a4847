#pragma once

#include "platform/Resolve.h"
#include "qrtp/ChannelEngineEntry.h"
#include "qrtp/ProxyCredentials.h"

#include <list>
#include <map>
#include <memory>
#include <string>

// The tunnel module's process-wide state; every field under QRTPTunnel::getModuleLock().
struct TunnelModuleState {
    int tunnelCount = 0;
    std::list<std::unique_ptr<ChannelEngineEntry>> engines;
    // Removed by their own thread: the socket waits until that thread has ended.
    std::list<std::unique_ptr<ChannelEngineEntry>> retired;
    std::map<std::string, std::string> cookies; // per Access Point host, case-sensitive
    bool proxyConfigured = false;
    platform::Ipv4Endpoint proxy; // network byte order
    uint16_t proxyPort = 0;       // host order, for messages
    ProxyCredentials credentials;
    std::string userAgent = "Ambrel/4.5 (WinNT/2000/XP)";
};

// Never destroyed: engines may still look at it while the process ends.
TunnelModuleState& tunnelModuleState();
