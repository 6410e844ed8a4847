#pragma once

#include <cstdint>
#include <vector>

// The datagram flows seen in the last 10 seconds, newest first, for the whole process. The UDP
// tunnel records the flows it carries; the reverse tunnel asks whether traffic belongs to one.
// Stale entries fall out when a walk meets them, so none lies behind a fresh one for long.
class RecentFlowTable {
public:
    struct Entry {
        uint32_t addressA; // addresses and ports in the callers' byte order: only compared here
        uint16_t portA;
        uint32_t addressB;
        uint16_t portB;
        int64_t time; // wall-clock seconds when last seen
    };

    static constexpr int64_t freshSeconds = 10;

    RecentFlowTable() = delete;

    // Notes the flow as seen now, at the front of the table.
    static void record(uint32_t addressA, uint16_t portA, uint32_t addressB, uint16_t portB);
    // True when the flow was seen in the last 10 seconds; it is then seen now.
    static bool checkAndRefresh(uint32_t addressA, uint16_t portA, uint32_t addressB, uint16_t portB);

    // A copy of the table, newest first, and emptying it; the program itself uses neither.
    static std::vector<Entry> entries();
    static void clear();
};
