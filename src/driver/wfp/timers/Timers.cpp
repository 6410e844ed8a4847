/*
 * Arms and cancels the driver's timers and holds the routines that run when they expire. The
 * active flag is set and cleared along with the kernel timer. The aging routine arms itself again
 * after each run, whereas the inactivity routine ends with the driver inactivated.
 */
#include "driver/wfp/timers/Timers.h"

#include "driver/kshim/wfp/FwpFunctions.h"
#include "driver/wfp/control/Activation.h"
#include "driver/wfp/core/FlowRecord.h"
#include "driver/wfp/core/WfpGlobals.h"
#include "driver/wfp/inject/Injection.h"
#include "driver/wfp/timers/RequestCleaner.h"

namespace zoclient::wfp {

using namespace kshim;

void arm_timer(WfpTimer* timer) {
    // Setting a timer that is already pending replaces its due time, so arming again postpones the
    // expiry.
    KeSetTimer(&timer->timer, timer->due_time, &timer->dpc);
    timer->active = true;
}

void cancel_timer(WfpTimer* timer) {
    KeCancelTimer(&timer->timer);
    timer->active = false;
}

void wfp_touch_inactivity_timer(WfpGlobals* globals) {
    if (globals->inactivity.active)
        arm_timer(&globals->inactivity);
}

void inactivity_dpc(KDpc*, void* context, void*, void*) {
    auto* globals = static_cast<WfpGlobals*>(context);
    acquire_wfp_lock(globals);
    // Cleared before the inactivation starts, so that a touch arriving in between does not arm the
    // timer again.
    globals->inactivity.active = false;
    release_wfp_lock(globals);
    wfp_inactivate_driver(globals);
}

void aging_dpc(KDpc*, void* context, void*, void*) {
    auto* globals = static_cast<WfpGlobals*>(context);
    acquire_wfp_lock(globals);
    const uint64_t now = systemTimeMilliseconds();
    for (FlowList* list : {globals->tcp_flows, globals->udp_flows}) {
        for (Holder* holder = list->first; holder != nullptr;) {
            Holder* next = holder->next;
            auto* record = static_cast<FlowRecord*>(holder->object);
            if (record->idle_deadline <= now) {
                // Queued injections point at the record, so they go before it is freed, under the
                // same hold of the lock.
                forget_queued_entries(globals, record);
                delete_holder(list, holder);
                free_flow_record(record);
            }
            holder = next;
        }
    }
    arm_timer(&globals->aging);
    release_wfp_lock(globals);
}

void request_cleaner_dpc(KDpc*, void* context, void*, void*) {
    run_request_cleaner(static_cast<WfpGlobals*>(context));
}

} // namespace zoclient::wfp
