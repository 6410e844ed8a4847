/*
 * Forwards timer calls to the clock the timer was bound to at initialisation, and fills in DPCs.
 */
#include "driver/kshim/sync/KClock.h"
#include "driver/kshim/sync/KDpc.h"
#include "driver/kshim/sync/KTimer.h"

namespace kshim {

void KeInitializeDpc(KDpc* dpc, PKDEFERRED_ROUTINE routine, void* context) {
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
}

// The timer must not be in a clock's queue: the fields that locate its entry are wiped.
void KeInitializeTimer(KTimer* timer) {
    *timer = KTimer();
    timer->clock = &KClock::current();
}

bool KeSetTimer(KTimer* timer, LONGLONG dueTime, KDpc* dpc) {
    // Subtracting a negative adds: at time 1000, a due time of -500 becomes 1500.
    const int64_t due = dueTime < 0 ? timer->clock->now() - dueTime : dueTime;
    return timer->clock->insert(timer, due, dpc);
}

bool KeCancelTimer(KTimer* timer) {
    return timer->clock->remove(timer);
}

bool KeReadStateTimer(KTimer* timer) {
    return timer->clock->isSignalled(timer);
}

void KeFlushQueuedDpcs() {
    // Both clocks, because a timer initialised earlier stays on its own clock after another is
    // installed.
    KClock::system().flushDpcs();
    if (&KClock::current() != &KClock::system())
        KClock::current().flushDpcs();
}

uint64_t KeQueryInterruptTime() {
    return static_cast<uint64_t>(KClock::current().now());
}

} // namespace kshim
