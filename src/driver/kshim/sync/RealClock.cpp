/*
 * Runs expired timers on one thread, started by the first timer set. The condition variable serves
 * both directions: it wakes the thread on a queue change or stop, and wakes flushDpcs when a DPC
 * has ended. threadMutex guards the flags but is not held while the queue is read or a DPC runs,
 * so a DPC can set timers.
 */
#include "driver/kshim/sync/RealClock.h"

#include <chrono>

namespace kshim {

RealClock::~RealClock() {
    {
        std::lock_guard<std::mutex> lock(threadMutex);
        stopping = true;
    }
    changed.notify_all();
    if (timerThread.joinable())
        timerThread.join();
}

int64_t RealClock::now() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

void RealClock::queueChanged(int64_t dueTime) {
    {
        std::lock_guard<std::mutex> lock(threadMutex);
        // With the thread asleep until 5000, a timer due at 7000 needs no wake-up, since the queue
        // is looked at again at 5000.
        if (sleepingUntil && dueTime >= *sleepingUntil)
            return;
        queueMoved = true;
        if (!timerThread.joinable() && !stopping)
            timerThread = std::thread([this] { run(); });
    }
    changed.notify_all();
}

void RealClock::flushDpcs() {
    std::unique_lock<std::mutex> lock(threadMutex);
    // On the timer thread itself, inside a DPC, the wait below would never end.
    if (std::this_thread::get_id() == timerThread.get_id())
        return;
    changed.wait(lock, [this] { return !runningDpc; });
}

void RealClock::run() {
    std::unique_lock<std::mutex> lock(threadMutex);
    while (!stopping) {
        queueMoved = false;
        lock.unlock();
        const std::optional<int64_t> due = earliestDueTime();
        lock.lock();
        // A timer set during the unlocked look may be earlier than the one found, so look again.
        if (queueMoved)
            continue;
        if (!due) {
            changed.wait(lock, [this] { return stopping || queueMoved; });
            continue;
        }
        const int64_t left = *due - now();
        if (left > 0) {
            // Rounded up, so the thread never wakes just before the due time and spins.
            sleepingUntil = *due;
            changed.wait_for(lock, std::chrono::microseconds((left + 9) / 10),
                             [this] { return stopping || queueMoved; });
            sleepingUntil.reset();
            continue;
        }
        // Set before the lock goes, so flushDpcs cannot slip in between and return early.
        runningDpc = true;
        lock.unlock();
        fireOneDueBy(now());
        lock.lock();
        runningDpc = false;
        changed.notify_all();
    }
}

} // namespace kshim
