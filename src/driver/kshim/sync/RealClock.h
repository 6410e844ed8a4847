#pragma once

// The monotonic clock of the machine, with one timer thread that sleeps until the earliest due
// time (or a change of the queue) and runs the DPCs that are due. It starts with the first timer.
// A timer set for no earlier than the thread already sleeps until does not wake it: the core sets
// its lock's watchdog at every acquire, and each such wake-up would cost a switch of threads.

#include "driver/kshim/sync/KClock.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace kshim {

class RealClock : public KClock {
public:
    RealClock() = default;
    ~RealClock() override;
    int64_t now() override;
    void flushDpcs() override;

protected:
    void queueChanged(int64_t dueTime) override;

private:
    void run();

    std::mutex threadMutex;
    std::condition_variable changed;
    std::thread timerThread;
    bool stopping = false;
    bool queueMoved = false;
    bool runningDpc = false;
    // The due time the thread sleeps until; none while it looks at the queue or sleeps without one.
    std::optional<int64_t> sleepingUntil;
};

} // namespace kshim
