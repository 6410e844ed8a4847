/*
 * Resumes held requests as canceled once they have waited too long on the pending list. The
 * cleaner's own holder sits in that list as a marker: requests in front of it were queued before
 * it was last placed, so a run cancels those and moves the marker to the tail. create_cleaner must
 * come before the other calls, and start_cleaner and stop_cleaner then keep the marker, the timer
 * and the active flag in step under the global lock.
 */
#include "driver/tdi/pending/Cleaner.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/core/TimerObject.h"
#include "driver/tdi/lists/ObjectList.h"
#include "driver/tdi/pending/PendingIrpObject.h"

#include <new>

namespace zoclient {

using namespace kshim;

namespace {

TimerObject* cleaner_timer(DriverGlobals* globals) {
    return static_cast<TimerObject*>(globals->cleaner_holder->object_);
}

void cleaner_routine(KDpc*, void* context, void*, void*) {
    auto* cleanerHolder = static_cast<ObjectHolder*>(context);
    DriverGlobals* globals = static_cast<TimerObject*>(cleanerHolder->object_)->globals;
    acquire_global_lock(globals);
    if (globals->g_got_control == 0) {
        // Stopped as an inactivation stops it, so that the next activation starts it again.
        stop_cleaner(globals);
        release_global_lock(globals);
        return;
    }
    for (;;) {
        // With A, B, marker, C on the list, this run cancels A and B and stops at the marker. C
        // then lies in front of the moved marker and is canceled by the next run if still there.
        ObjectHolder* holder = get_first_object(globals->pending_list);
        if (holder == nullptr || holder == cleanerHolder)
            break;
        // Unlinked before the lock is dropped, so that nobody else finds the request on the list
        // while its continuation runs.
        remove_holder(globals->pending_list, holder);
        auto* object = static_cast<PendingIrpObject*>(holder->object_);
        object->status_ |= PIO_STATUS_CANCELED;
        // The continuation is called without the lock, since releasing the holder may take it. The
        // list can change meanwhile, so the loop starts again from the first holder.
        release_global_lock(globals);
        object->continuation(globals, holder);
        acquire_global_lock(globals);
    }
    remove_holder(globals->pending_list, cleanerHolder);
    add_holder(globals->pending_list, cleanerHolder);
    TimerObject* timer = cleaner_timer(globals);
    // KeSetTimer without a period fires once, so each completed run has to arm the timer again.
    KeSetTimer(&timer->timer, timer->due_time, &timer->dpc);
    release_global_lock(globals);
}

} // namespace

NTSTATUS create_cleaner(DriverGlobals* globals) {
    void* holderBlock = ExAllocatePoolWithTag(NonPagedPool, sizeof(ObjectHolder), DRIVER_POOL_TAG);
    if (holderBlock == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Both blocks are obtained before anything is set up, so a failure has just the first one to
    // give back and cleaner_holder stays untouched.
    void* timerBlock = ExAllocatePoolWithTag(NonPagedPool, sizeof(TimerObject), DRIVER_POOL_TAG);
    if (timerBlock == nullptr) {
        ExFreePoolWithTag(holderBlock, DRIVER_POOL_TAG);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* holder = new (holderBlock) ObjectHolder();
    auto* timer = new (timerBlock) TimerObject();
    holder->list_type_ = LIST_OBJECT_TYPE_CLEANER_OBJECT;
    holder->object_ = timer;
    timer->due_time = CLEANER_DUE_TIME;
    timer->globals = globals;
    KeInitializeTimer(&timer->timer);
    // The routine gets the holder, not the timer, because it compares it with the holders on the
    // list.
    KeInitializeDpc(&timer->dpc, cleaner_routine, holder);
    globals->cleaner_holder = holder;
    return STATUS_SUCCESS;
}

void free_cleaner(DriverGlobals* globals) {
    ObjectHolder* holder = globals->cleaner_holder;
    if (holder == nullptr)
        return;
    auto* timer = static_cast<TimerObject*>(holder->object_);
    KeCancelTimer(&timer->timer);
    // Waits for a cleaner run already queued, which would still use the timer and the holder. That
    // run takes the global lock, so the caller must not hold it; the holder must already be off
    // the pending list.
    KeFlushQueuedDpcs();
    timer->~TimerObject();
    ExFreePoolWithTag(timer, DRIVER_POOL_TAG);
    holder->~ObjectHolder();
    ExFreePoolWithTag(holder, DRIVER_POOL_TAG);
    globals->cleaner_holder = nullptr;
}

void start_cleaner(DriverGlobals* globals) {
    TimerObject* timer = cleaner_timer(globals);
    // A second start would link the same holder twice.
    if (timer->active)
        return;
    timer->active = true;
    KeSetTimer(&timer->timer, timer->due_time, &timer->dpc);
    add_holder(globals->pending_list, globals->cleaner_holder);
}

void stop_cleaner(DriverGlobals* globals) {
    TimerObject* timer = cleaner_timer(globals);
    if (!timer->active)
        return;
    remove_holder(globals->pending_list, globals->cleaner_holder);
    KeCancelTimer(&timer->timer);
    timer->active = false;
}

} // namespace zoclient
