#pragma once

#include "platform/net/EventWaker.h"

#include <atomic>
#include <cstdint>

// How the thread that stops the loader and the loader thread meet: a stop flag with an eventfd
// that wakes the loader's wait, and an event the loader sets as the last thing it does. Shared by
// both, so neither outlives what it uses.
class LoaderStopSignal {
public:
    // False when the stop came first: the loader then does not start.
    bool begin();
    // True when the loader had begun and has to be waited for.
    bool requestStop();
    bool stopRequested() const { return stopFlag.load(); }
    int wakeDescriptor() const { return stopEvent.fileDescriptor(); }
    void markDone() { doneEvent.signal(); }
    // negative: without limit.
    bool waitDone(int64_t timeoutMs) const { return doneEvent.wait(timeoutMs); }

private:
    enum State { kIdle, kRunning, kStopped };

    std::atomic<int> state{kIdle};
    std::atomic<bool> stopFlag{false};
    platform::EventWaker stopEvent;
    platform::EventWaker doneEvent;
};
