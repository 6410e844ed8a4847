#pragma once

#include "driver/kshim/sync/SimulatedClock.h"

namespace kshim {

// Installs a simulated clock for the scope of a test; timers initialised meanwhile run on it.
class SimulatedClockScope {
public:
    SimulatedClockScope() { KClock::install(&clock); }
    ~SimulatedClockScope() { KClock::install(nullptr); }
    SimulatedClockScope(const SimulatedClockScope&) = delete;
    SimulatedClockScope& operator=(const SimulatedClockScope&) = delete;
    SimulatedClock clock;
};

} // namespace kshim
