/*
 * Steps the time from one due timer to the next, running the DPCs on the way to the target.
 */
#include "driver/kshim/sync/SimulatedClock.h"

namespace kshim {

void SimulatedClock::advance(int64_t hundredNanoseconds) {
    const int64_t target = time.load() + hundredNanoseconds;
    for (;;) {
        // Asked anew each round: in an advance from 0 to 300, a DPC at 100 that sets its timer 100
        // later runs again at 200 and 300.
        const std::optional<int64_t> due = earliestDueTime();
        if (!due || *due > target)
            break;
        if (*due > time.load())
            time.store(*due);
        fireOneDueBy(*due);
    }
    time.store(target);
}

} // namespace kshim
