/*
 * Orders set timers by due time and takes them off as they expire. Setting a timer puts it in the
 * queue and then tells the derived clock through queueChanged; that clock asks for the earliest
 * due time and fires due timers one at a time. The mutex guards both the queue and the timers'
 * fields, but is not held while queueChanged or a DPC runs.
 */
#include "driver/kshim/sync/KClock.h"

#include "driver/kshim/base/Irql.h"
#include "driver/kshim/sync/KDpc.h"
#include "driver/kshim/sync/KTimer.h"
#include "driver/kshim/sync/RealClock.h"

#include <atomic>

namespace kshim {

namespace {
std::atomic<KClock*> installedClock{nullptr};
}

bool KClock::insert(KTimer* timer, int64_t dueTime, KDpc* dpc) {
    bool wasSet;
    {
        std::lock_guard<std::mutex> lock(mutex);
        wasSet = timer->inserted;
        // The old entry is found by the old due time and order, so it must go before those fields
        // change.
        if (wasSet)
            queue.erase({timer->dueTime, timer->order});
        timer->dueTime = dueTime;
        // Makes the key unique: of two timers due at 500 with orders 3 and 4, the one with 3 fires
        // first.
        timer->order = ++insertions;
        timer->dpc = dpc;
        timer->inserted = true;
        timer->signalled = false;
        queue.emplace(std::make_pair(dueTime, timer->order), timer);
    }
    queueChanged(dueTime);
    return wasSet;
}

bool KClock::remove(KTimer* timer) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!timer->inserted)
        return false;
    queue.erase({timer->dueTime, timer->order});
    timer->inserted = false;
    return true;
}

size_t KClock::pendingTimers() {
    std::lock_guard<std::mutex> lock(mutex);
    return queue.size();
}

bool KClock::isSignalled(const KTimer* timer) {
    std::lock_guard<std::mutex> lock(mutex);
    return timer->signalled;
}

std::optional<int64_t> KClock::earliestDueTime() {
    std::lock_guard<std::mutex> lock(mutex);
    if (queue.empty())
        return std::nullopt;
    return queue.begin()->first.first;
}

bool KClock::fireOneDueBy(int64_t time) {
    KDpc* dpc;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.empty() || queue.begin()->first.first > time)
            return false;
        KTimer* timer = queue.begin()->second;
        queue.erase(queue.begin());
        timer->inserted = false;
        timer->signalled = true;
        // Read under the lock, since once that is released another thread may set the timer with
        // another DPC.
        dpc = timer->dpc;
    }
    if (dpc != nullptr && dpc->DeferredRoutine != nullptr) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        dpc->DeferredRoutine(dpc, dpc->DeferredContext, nullptr, nullptr);
        KeLowerIrql(old);
    }
    return true;
}

KClock& KClock::system() {
    static RealClock realClock;
    return realClock;
}

KClock& KClock::current() {
    KClock* clock = installedClock.load();
    return clock != nullptr ? *clock : system();
}

void KClock::install(KClock* clock) {
    installedClock.store(clock);
}

} // namespace kshim
