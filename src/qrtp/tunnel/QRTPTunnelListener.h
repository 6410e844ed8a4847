#pragma once

#include <cstdint>
#include <string>

// Follows the connections to Access Points; called with the tunnel module lock held.
class QRTPTunnelListener {
public:
    virtual ~QRTPTunnelListener() = default;

    // True forbids a new connection to the Access Point.
    virtual bool isConnectBlocked(const std::string& host, uint16_t port) = 0;
    virtual void onTunnelConnected(const std::string& host, uint16_t port) = 0;
    virtual void onTunnelDisconnected(const std::string& host, uint16_t port) = 0;
    // address in network byte order.
    virtual void onTunnelAcquireAddress(const std::string& host, uint16_t port, uint32_t address) = 0;
};
