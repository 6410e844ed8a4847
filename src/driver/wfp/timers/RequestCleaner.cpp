/*
 * Ends held requests that nobody answered in time. Each pass takes one expired request off the
 * list under the lock, finishes it and frees it, then searches again from the start. The cleaner's
 * own holder in the list marks how far a run looks; moving it to the tail puts the requests behind
 * it in reach of the next run.
 */
#include "driver/wfp/timers/RequestCleaner.h"

#include "driver/kshim/wfp/FwpFunctions.h"
#include "driver/wfp/core/FlowRecord.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/core/WfpGlobals.h"
#include "driver/wfp/timers/Timers.h"

namespace zoclient::wfp {

using namespace kshim;

namespace {

// Under the lock: the first expired request before the cleaner's holder, unlinked; none when
// none is left.
FlowRecord* take_expired_request(WfpGlobals* globals, uint64_t now) {
    for (Holder* holder = globals->requests->first; holder != nullptr && holder != globals->cleaner_holder;
         holder = holder->next) {
        auto* record = static_cast<FlowRecord*>(holder->object);
        // A deadline equal to the present time has expired: at 5000, 5000 is taken and 5001 stays.
        if (record->request_deadline > now)
            continue;
        delete_holder(globals->requests, holder);
        record->decision = WFP_DECISION_NONE;
        record->handed_out = WFP_GIVEN_UP;
        return record;
    }
    return nullptr;
}

} // namespace

void run_request_cleaner(WfpGlobals* globals) {
    const uint64_t now = systemTimeMilliseconds();
    acquire_wfp_lock(globals);
    while (FlowRecord* record = take_expired_request(globals, now)) {
        if (record->continuation != nullptr) {
            record->continuation(globals, record);
        } else if (record->pended_context != 0) {
            const HANDLE pended = record->pended_context;
            // Completing a pended connect makes the engine classify it again, so the lock is not
            // held across the call. The record is already unlinked, and the list may change
            // meanwhile, which the fresh search allows for.
            release_wfp_lock(globals);
            FwpsCompleteOperation(pended, nullptr);
            acquire_wfp_lock(globals);
        }
        free_flow_record(record);
    }
    unlink_holder(globals->requests, globals->cleaner_holder);
    append_holder(globals->requests, globals->cleaner_holder);
    // The cleaner's own holder counts as one, so a count of 1 means that no request is held.
    if (globals->active || globals->requests->count > 1)
        arm_timer(&globals->request_cleaner);
    else
        globals->request_cleaner.active = false;
    release_wfp_lock(globals);
}

} // namespace zoclient::wfp
