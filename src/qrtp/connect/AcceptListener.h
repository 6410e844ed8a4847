#pragma once

#include <cstdint>

// Asks the user (or the configuration) whether a connection may go through a tunnel.
class AcceptListener {
public:
    virtual ~AcceptListener() = default;

    virtual bool acceptConnection(const char* clientIp, uint16_t clientPort, const char* resource,
                                  uint16_t resourcePort) = 0;
    // The resource is the destination address text of a dynamic tunnel.
    virtual bool acceptDynamicConnection(const char* clientIp, uint16_t clientPort, const char* resource,
                                         uint16_t resourcePort) = 0;
    // protocol: 1 TCP, 2 UDP.
    virtual bool acceptReverseConnection(uint8_t protocol, const char* accessPoint, const char* name,
                                         const char* sourceIp, uint16_t sourcePort, const char* destinationIp,
                                         uint16_t destinationPort) = 0;
};
