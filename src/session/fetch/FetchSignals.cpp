/*
 * Keeps the signals as bits under one mutex: set wakes the waiting threads, and waiting does not
 * clear a bit, so one signal can end several waits.
 */
#include "session/fetch/FetchSignals.h"

#include <chrono>

void FetchSignals::set(Signal signal) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        flags |= signal;
    }
    changed.notify_all();
}

void FetchSignals::reset() {
    std::lock_guard<std::mutex> guard(mutex);
    flags = 0;
}

unsigned FetchSignals::waitAny(unsigned mask, int64_t timeoutMs) {
    std::unique_lock<std::mutex> guard(mutex);
    // With mask 0 the condition never holds, making the call a plain pause of timeoutMs.
    changed.wait_for(guard, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                     [&] { return (flags & mask) != 0; });
    return flags & mask;
}

bool FetchSignals::isSet(Signal signal) {
    std::lock_guard<std::mutex> guard(mutex);
    return (flags & signal) != 0;
}
