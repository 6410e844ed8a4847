#pragma once

// A kernel event on an eventfd: a user-mode controller polls fileDescriptor() beside its sockets
// and is woken when the driver sets the event. A notification event stays set until cleared; a
// synchronization event is cleared by the one wait it satisfies.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/object/KObject.h"
#include "platform/net/EventWaker.h"

#include <mutex>

namespace kshim {

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };

class KEvent : public KObject {
public:
    explicit KEvent(EVENT_TYPE type = NotificationEvent, bool signalled = false);
    // An event on a caller's eventfd (a duplicate this event owns): setting it wakes whoever polls
    // the caller's descriptor, as a user-mode event handed to the driver does.
    KEvent(EVENT_TYPE type, int adoptedEventFd);

    EVENT_TYPE eventType() const { return type; }
    // Readable (POLLIN) while the event is set.
    int fileDescriptor() const { return waker.fileDescriptor(); }

    bool set();   // the previous state
    bool clear(); // the previous state
    bool isSet() const;
    // Waits up to timeoutMs (negative: without limit); true when the event was set.
    bool wait(int64_t timeoutMs);

private:
    EVENT_TYPE type;
    platform::EventWaker waker;
    std::mutex stateMutex;
};

void KeInitializeEvent(KEvent* event, EVENT_TYPE type, bool signalled);
LONG KeSetEvent(KEvent* event, KPRIORITY increment, bool wait);
LONG KeResetEvent(KEvent* event);
void KeClearEvent(KEvent* event);
LONG KeReadStateEvent(KEvent* event);

enum KWAIT_REASON { Executive = 0 };
// timeout in 100-ns units, negative relative; nullptr waits without limit. STATUS_SUCCESS or
// STATUS_TIMEOUT. A wait that can block at dispatch level is a halt.
NTSTATUS KeWaitForSingleObject(KEvent* event, KWAIT_REASON reason, KPROCESSOR_MODE mode, bool alertable,
                               const LONGLONG* timeout);

} // namespace kshim
