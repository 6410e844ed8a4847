/*
 * Runs the timer that ends control when the controller falls silent. Activation starts it, each
 * control request pushes its due time back, and on expiry its DPC calls inactivate_driver. The
 * active flag, changed under the global lock, tells whether a request may rearm it. The other
 * functions, except the freeing one, need create_inactivity_timer to have succeeded.
 */
#include "driver/tdi/control/InactivityTimer.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/tdi/control/InactivateDriver.h"
#include "driver/tdi/core/DriverAssert.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/TimerObject.h"

#include <new>

namespace zoclient {

using namespace kshim;

namespace {

void inactivity_timer_dpc(KDpc*, void* context, void*, void*) {
    inactivate_driver(static_cast<DriverGlobals*>(context));
}

} // namespace

NTSTATUS create_inactivity_timer(DriverGlobals* globals) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(TimerObject), DRIVER_POOL_TAG);
    if (block == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* timer = new (block) TimerObject();
    // Negative means relative to now: 100,000,000 units of 100 ns are 10 seconds.
    timer->due_time = INACTIVITY_DUE_TIME;
    timer->globals = globals;
    KeInitializeTimer(&timer->timer);
    KeInitializeDpc(&timer->dpc, inactivity_timer_dpc, globals);
    globals->inactivity_timer = timer;
    return STATUS_SUCCESS;
}

void free_inactivity_timer(DriverGlobals* globals) {
    TimerObject* timer = globals->inactivity_timer;
    if (timer == nullptr)
        return;
    // Cancelling does not recall a DPC already queued, so the flush waits for it before the
    // timer's memory goes. Call this without the global lock, which that DPC acquires.
    KeCancelTimer(&timer->timer);
    KeFlushQueuedDpcs();
    timer->~TimerObject();
    ExFreePoolWithTag(timer, DRIVER_POOL_TAG);
    globals->inactivity_timer = nullptr;
}

void start_inactivity_timer(DriverGlobals* globals) {
    TimerObject* timer = globals->inactivity_timer;
    if (timer->active)
        return;
    timer->active = true;
    KeSetTimer(&timer->timer, timer->due_time, &timer->dpc);
}

void rearm_inactivity_timer(DriverGlobals* globals) {
    TimerObject* timer = globals->inactivity_timer;
    // Setting a timer that is already queued replaces its due time. An inactive timer stays off,
    // which is expected only while there is no controller.
    if (timer->active)
        KeSetTimer(&timer->timer, timer->due_time, &timer->dpc);
    else
        DASSERT(globals, (globals->g_got_control == 0));
}

void stop_inactivity_timer(DriverGlobals* globals) {
    TimerObject* timer = globals->inactivity_timer;
    // With the flag cleared, later requests cannot rearm the timer; it takes a new activation to
    // start it.
    timer->active = false;
    KeCancelTimer(&timer->timer);
}

} // namespace zoclient
