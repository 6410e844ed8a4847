#pragma once

#include "session/config/HostRecord.h"

#include <bit>

// A "dynamic" resource: a range of virtual addresses and ports whose connections the driver
// redirects to the Access Point's dynamic tunnels.
class HostRecordDynamic : public HostRecord {
public:
    // 127.0.0.1 in network order.
    static constexpr uint32_t kLoopback =
        std::endian::native == std::endian::little ? 0x0100007Fu : 0x7F000001u;

    HostRecordDynamic() : HostRecord(Dynamic, Both) {}

    bool confirmConnections = false;
    uint32_t ipFrom = 0; // network order
    uint32_t ipTo = 0;   // network order
    uint16_t portFrom = 0;
    uint16_t portTo = 0;
    // Where the dynamic tunnels of the Access Point listen; the build writes the real values.
    uint32_t tcpListenAddress = kLoopback;
    uint16_t tcpListenPort = 0;
    uint32_t udpListenAddress = kLoopback;
    uint16_t udpListenPort = 0;
};
