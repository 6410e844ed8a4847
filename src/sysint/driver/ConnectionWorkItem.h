#pragma once

#include "base/objects/Reference.h"
#include "qrtp/tunnel/QRTPTunnel.h"

#include <cstdint>
#include <string>

// A held TCP connection whose tunnel is to open its channel. Addresses and ports in host order.
struct ConnectionWorkItem {
    Reference<QRTPTunnel> tunnel;
    uint32_t remoteAddress = 0;
    uint16_t remotePort = 0;
    uint32_t localAddress = 0;
    uint16_t localPort = 0;
    uint32_t processId = 0;
    bool confirm = false;
    std::string hostName;
};
