#pragma once

// The monotonic clock of the machine, with one timer thread that sleeps until the earliest due
// time (or a change of the queue) and runs the DPCs that are due. It starts with the first timer.

#include "driver/kshim/sync/KClock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kshim {

class RealClock : public KClock {
public:
    RealClock() = default;
    ~RealClock() override;
    int64_t now() override;
    void flushDpcs() override;

protected:
    void queueChanged() override;

private:
    void run();

    std::mutex threadMutex;
    std::condition_variable changed;
    std::thread timerThread;
    bool stopping = false;
    bool queueMoved = false;
    bool runningDpc = false;
};

} // namespace kshim
