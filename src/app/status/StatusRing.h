#pragma once

// The status poller's last five samples of the traffic totals, from which it computes the
// throughput over (at most) the last four seconds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

class StatusRing {
public:
    static constexpr size_t kSlots = 5;

    struct Rates {
        double down = 0; // bits per second
        double up = 0;
    };

    // Stores a sample in the next slot and gives the rates since the oldest sample held; none on the
    // first sample, and none when no time passed since the oldest (two samples in one clock tick).
    std::optional<Rates> add(int64_t nowMs, uint64_t bitsDown, uint64_t bitsUp);

private:
    struct Slot {
        bool filled = false;
        int64_t clockMs = 0;
        uint64_t bitsDown = 0;
        uint64_t bitsUp = 0;
    };

    std::array<Slot, kSlots> slots{};
    size_t current = kSlots - 1;
};
