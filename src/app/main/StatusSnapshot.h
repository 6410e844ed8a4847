#pragma once

#include <cstdint>

// The traffic totals the status window shows.
struct StatusSnapshot {
    uint32_t activeConnections = 0;
    uint64_t bytesDown = 0;       // received from the tunnels
    uint64_t bytesUp = 0;         // sent into the tunnels
    uint32_t acquiredAddress = 0; // IPv4 in network order, 0 when none
};
