#pragma once

#include <cstdint>

// An inclusive range of ports; no order between the ends is enforced.
struct PortRange {
    uint16_t from = 0;
    uint16_t to = 0;

    bool operator==(const PortRange&) const = default;
    // A range whose ends are reversed holds no port.
    bool contains(uint16_t port) const { return from <= port && port <= to; }
};
