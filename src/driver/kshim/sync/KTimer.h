#pragma once

// A kernel timer. It belongs to the clock that was current when it was initialised; its fields
// are the clock's to change, under the clock's lock.

#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>

namespace kshim {

class KClock;
struct KDpc;

struct KTimer {
    KClock* clock = nullptr;
    int64_t dueTime = 0; // absolute, in the clock's 100-ns units
    uint64_t order = 0;  // insertion order among timers due at the same time
    KDpc* dpc = nullptr;
    bool inserted = false;
    bool signalled = false;
};

void KeInitializeTimer(KTimer* timer);
// dueTime in 100-ns units: negative is relative to now, positive absolute on the timer's clock.
// True when the timer was already set (it is then set anew).
bool KeSetTimer(KTimer* timer, LONGLONG dueTime, KDpc* dpc);
// True when the timer was set; a DPC already taken off the queue may still be running.
bool KeCancelTimer(KTimer* timer);
bool KeReadStateTimer(KTimer* timer);
// Returns once no DPC is running in another thread, on the real clock or an installed one.
void KeFlushQueuedDpcs();
// The current clock's time in 100-ns units.
uint64_t KeQueryInterruptTime();

} // namespace kshim
