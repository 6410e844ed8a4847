/*
 * Converts ports between host order and the network-order endpoint, and builds and classifies IPv4
 * addresses kept in network order.
 */
#include "qrtp/ReversedEndpoint.h"

#include <cstring>

platform::Ipv4Endpoint reversedEndpoint(uint32_t address, uint16_t hostPort) {
    platform::Ipv4Endpoint endpoint;
    endpoint.address = address;
    // Writing the bytes by shifts makes the result independent of the host's byte order: port 443
    // (0x01BB) is stored as 01 BB.
    const uint8_t bytes[2] = {static_cast<uint8_t>(hostPort >> 8), static_cast<uint8_t>(hostPort)};
    std::memcpy(&endpoint.port, bytes, 2);
    return endpoint;
}

uint16_t reversedHostPort(const platform::Ipv4Endpoint& endpoint) {
    uint8_t bytes[2];
    std::memcpy(bytes, &endpoint.port, 2);
    // The reverse step: bytes 01 BB give 1 * 256 + 187 = 443.
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

uint32_t reversedLoopbackAddress() {
    const uint8_t bytes[4] = {127, 0, 0, 1};
    uint32_t address = 0;
    std::memcpy(&address, bytes, 4);
    return address;
}

bool isReservedAcquireAddress(uint32_t address) {
    uint8_t bytes[4];
    std::memcpy(bytes, &address, 4);
    const bool unspecified = address == 0;
    const bool loopback = bytes[0] == 127;
    const bool multicastOrReserved = bytes[0] >= 224; // the limited broadcast included
    return unspecified || loopback || multicastOrReserved;
}
