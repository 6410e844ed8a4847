#pragma once

// A clock that moves only when a test advances it; DPCs run in the advancing thread, each at its
// own due time, so a DPC that sets its timer again sees the time it expired at.

#include "driver/kshim/sync/KClock.h"

#include <atomic>

namespace kshim {

class SimulatedClock : public KClock {
public:
    int64_t now() override { return time.load(); }
    void advance(int64_t hundredNanoseconds);
    void advanceMilliseconds(int64_t milliseconds) { advance(milliseconds * 10000); }

private:
    std::atomic<int64_t> time{0};
};

} // namespace kshim
