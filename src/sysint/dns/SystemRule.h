#pragma once

#include <cstdint>

// A rule the driver controller applies before the configuration's own: traffic it matches passes.
struct SystemRule {
    static constexpr uint32_t kOutgoing = 0;
    static constexpr uint32_t kIncoming = 1;
    static constexpr uint8_t kTcp = 1;
    static constexpr uint8_t kUdp = 2;

    uint32_t direction = kOutgoing;
    uint8_t protocol = kUdp;
    uint32_t localAddress = 0; // IPv4, network order; 0 any
    uint16_t localPort = 0;    // host order; 0 any
    uint32_t remoteAddress = 0;
    uint16_t remotePort = 0;

    bool operator==(const SystemRule&) const = default;
};
