/*
 * Implements events on a waker whose signalled state is the event's state. Setting and clearing
 * test and change it under stateMutex, so the previous state they return is exact. Waiters block
 * without that mutex and take it only to consume a synchronization event. The Ke functions
 * translate between these methods and the kernel's units and return values.
 */
#include "driver/kshim/sync/KEvent.h"

#include "driver/kshim/base/BugCheck.h"
#include "driver/kshim/base/Irql.h"
#include "driver/kshim/base/NtStatus.h"

#include <chrono>

namespace kshim {

KEvent::KEvent(EVENT_TYPE type, bool signalled) : KObject(ObjectType::Event), type(type) {
    if (signalled)
        waker.signal();
}

KEvent::KEvent(EVENT_TYPE type, int adoptedEventFd)
    : KObject(ObjectType::Event), type(type), waker(adoptedEventFd) {}

bool KEvent::set() {
    std::lock_guard<std::mutex> lock(stateMutex);
    const bool was = waker.isSignalled();
    if (!was)
        waker.signal();
    return was;
}

bool KEvent::clear() {
    std::lock_guard<std::mutex> lock(stateMutex);
    const bool was = waker.isSignalled();
    waker.clear();
    return was;
}

bool KEvent::isSet() const {
    return waker.isSignalled();
}

bool KEvent::wait(int64_t timeoutMs) {
    using Steady = std::chrono::steady_clock;
    // One deadline covers all rounds of the loop, so a waiter that loses the event to another does
    // not start its time over.
    const Steady::time_point deadline =
        Steady::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int64_t left = -1;
        // Rounded up, so 0.4 ms left is waited as 1 ms instead of ending early.
        if (timeoutMs >= 0)
            left = std::max<int64_t>(
                0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count());
        if (!waker.wait(left))
            return false;
        if (type == NotificationEvent)
            return true;
        // Only one waiter takes a synchronization event; the others wait on.
        std::lock_guard<std::mutex> lock(stateMutex);
        // Another waiter may have cleared the event since this one woke, so it is tested again
        // under the mutex.
        if (waker.isSignalled()) {
            waker.clear();
            return true;
        }
        if (left == 0)
            return false;
    }
}

void KeInitializeEvent(KEvent* event, EVENT_TYPE, bool signalled) {
    if (signalled)
        event->set();
    else
        event->clear();
}

LONG KeSetEvent(KEvent* event, KPRIORITY, bool) {
    return event->set() ? 1 : 0;
}

LONG KeResetEvent(KEvent* event) {
    return event->clear() ? 1 : 0;
}

void KeClearEvent(KEvent* event) {
    event->clear();
}

LONG KeReadStateEvent(KEvent* event) {
    return event->isSet() ? 1 : 0;
}

NTSTATUS KeWaitForSingleObject(KEvent* event, KWAIT_REASON, KPROCESSOR_MODE, bool, const LONGLONG* timeout) {
    int64_t timeoutMs = -1;
    if (timeout != nullptr) {
        // Absolute times are not used by the driver; they count as no wait.
        const LONGLONG relative = *timeout < 0 ? -*timeout : 0;
        // Rounded up to whole milliseconds: -15000 gives (15000 + 9999) / 10000 = 2, and -1 gives
        // 1 rather than a mere poll.
        timeoutMs = (relative + 9999) / 10000;
    }
    if (timeoutMs != 0 && KeGetCurrentIrql() >= DISPATCH_LEVEL)
        KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, "blocking wait at dispatch level");
    return event->wait(timeoutMs) ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

} // namespace kshim
