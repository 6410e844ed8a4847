#pragma once

#include "base/objects/Reference.h"
#include "qrtp/reversed/QRTPTunnelReversed.h"

#include <cstdint>

// A tunnel that may own flows its server opened, and where it listened when it was listed.
struct TunnelEntry {
    Reference<QRTPTunnelReversed> tunnel;
    uint32_t listenAddress = 0; // network order
    uint16_t listenPort = 0;
};
