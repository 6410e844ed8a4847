#pragma once

#include "base/objects/Reference.h"

#include <cstdint>
#include <string>

class QRTPTunnelTCP;
class QRTPTunnelUDP;

// The dynamic TCP and UDP tunnels of one Access Point, shared by its configurations.
struct DynamicTunnelPair {
    std::string host;
    uint16_t port = 0;
    uint32_t users = 0;
    Reference<QRTPTunnelUDP> udp;
    Reference<QRTPTunnelTCP> tcp;
};
