#pragma once

#include "base/threads/StaticMutex.h"
#include "platform/net/Resolve.h"
#include "qrtp/engine/ChannelEngineEntry.h"
#include "qrtp/tunnel/ProxyCredentials.h"

#include <list>
#include <map>
#include <memory>
#include <string>

// The tunnel module's process-wide state, under three locks:
// - the module lock (QRTPTunnel::getModuleLock()): the proxy settings and credentials and the
//   user agent; it is also held across a whole connect (TCP, proxy, TLS, prompts), so it is never
//   taken on a channel engine's thread;
// - the registry lock (tunnelRegistryLock()): the tunnel count and the engine registry; held only
//   for moments, never across a call that can block; lock order module -> registry -> engine;
// - the cookie lock (tunnelCookieLock()): the cookies; held only for moments.
struct TunnelModuleState {
    // Under the registry lock.
    int tunnelCount = 0;
    std::list<std::unique_ptr<ChannelEngineEntry>> engines;
    // Removed by their own thread: the socket waits until that thread has ended.
    std::list<std::unique_ptr<ChannelEngineEntry>> retired;

    // Under the cookie lock.
    std::map<std::string, std::string> cookies; // per Access Point host, case-sensitive

    // Under the module lock.
    bool proxyConfigured = false;
    platform::Ipv4Endpoint proxy; // network byte order
    uint16_t proxyPort = 0;       // host order, for messages
    ProxyCredentials credentials;
    std::string userAgent = "Ambrel/4.5 (WinNT/2000/XP)";
};

// Never destroyed: engines may still look at it while the process ends.
TunnelModuleState& tunnelModuleState();
StaticMutex* tunnelRegistryLock();
StaticMutex* tunnelCookieLock();
