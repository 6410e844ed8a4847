/*
 * Finishes a first packet that was absorbed while the controller decided. Both continuations share
 * one path and differ only in the direction of injection.
 */
#include "driver/wfp/classify/Continuations.h"

#include "driver/wfp/core/FlowRecord.h"
#include "driver/wfp/core/InjectionEntry.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/core/WfpGlobals.h"
#include "driver/wfp/inject/Injection.h"

namespace zoclient::wfp {

namespace {

void resume_clone(WfpGlobals* globals, FlowRecord* record, bool receive) {
    InjectionEntry* clone = record->clone;
    // Detached before anything else, so the record no longer refers to a clone that is about to be
    // queued or freed.
    record->clone = nullptr;
    record->continuation = nullptr;
    if (clone == nullptr)
        return;
    // Queueing hands the clone over. When it is refused or fails, the clone is still owned here
    // and must be freed.
    if (record->decision != WFP_DECISION_ACCEPT || !queue_injection(globals, clone, receive))
        free_injection_entry(clone);
}

} // namespace

void connect_continuation(WfpGlobals* globals, FlowRecord* record) {
    resume_clone(globals, record, false);
}

void accept_continuation(WfpGlobals* globals, FlowRecord* record) {
    resume_clone(globals, record, true);
}

} // namespace zoclient::wfp
