/*
 * Blocks callers of wait() until the gate opens; one mutex guards both flags, so a close() cannot
 * slip in halfway through a shutdown().
 */
#include "qrtp/engine/SendGate.h"

void SendGate::open() {
    std::lock_guard<std::mutex> guard(mutex);
    isOpenNow = true;
    opened.notify_all();
}

void SendGate::close() {
    std::lock_guard<std::mutex> guard(mutex);
    if (!shut)
        isOpenNow = false;
}

void SendGate::shutdown() {
    std::lock_guard<std::mutex> guard(mutex);
    shut = true;
    isOpenNow = true;
    opened.notify_all();
}

bool SendGate::isOpen() const {
    std::lock_guard<std::mutex> guard(mutex);
    return isOpenNow;
}

void SendGate::wait() const {
    std::unique_lock<std::mutex> guard(mutex);
    // The predicate is tested again after a wake-up, so a close() that gets the mutex first keeps
    // the waiter waiting.
    opened.wait(guard, [this] { return isOpenNow; });
}
