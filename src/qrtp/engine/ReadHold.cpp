/*
 * Keeps one shared hold for each thread, and ends a hold by clearing it and signalling the waker,
 * if one is still attached.
 */
#include "qrtp/engine/ReadHold.h"

#include "platform/net/EventWaker.h"

#include <utility>

namespace {

thread_local std::shared_ptr<ReadHold> threadHold;

} // namespace

std::shared_ptr<ReadHold> ReadHold::ofThisThread() {
    return threadHold;
}

void ReadHold::setForThisThread(std::shared_ptr<ReadHold> hold) {
    threadHold = std::move(hold);
}

void ReadHold::release() {
    std::lock_guard<std::mutex> guard(mutex);
    held = false;
    if (wake != nullptr)
        wake->signal();
}

// Shares the mutex with release, so no signal to the old waker is under way once this returns.
void ReadHold::detach() {
    std::lock_guard<std::mutex> guard(mutex);
    wake = nullptr;
}
