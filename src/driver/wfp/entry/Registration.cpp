/*
 * Ties the four classify functions to the filtering engine from one table, in two steps. The
 * run-time registration gives the engine the function pointers; the management step adds callout
 * objects and filters for the same layers. The callout key is what links a registration, a callout
 * object and a filter, so all the loops walk WFP_CALLOUTS. Unloading goes the other way: the
 * management objects are deleted first, then the registrations.
 */
#include "driver/wfp/entry/Registration.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/wfp/FilterEngine.h"
#include "driver/kshim/wfp/FwpFunctions.h"
#include "driver/wfp/classify/Classify.h"

namespace zoclient::wfp {

using namespace kshim;

// Deletion and unregistration find their objects by key alone, so no two rows may share one.
// Within each key column the rows differ only in the first and last of the eight trailing bytes.
const CalloutDefinition WFP_CALLOUTS[WFP_CALLOUT_COUNT] = {
    {{0xA9D4AAFB, 0x968A, 0x472A, {0xA7, 0x9F, 0xA3, 0xC4, 0x9A, 0x3C, 0x6F, 0x48}},
     &FWPM_LAYER_OUTBOUND_TRANSPORT_V4,
     callout_send_classify,
     {0x9ED061CB, 0x8B05, 0x4F32, {0x80, 0xF0, 0x6F, 0xB5, 0x97, 0x3A, 0xEE, 0x5B}}},
    {{0xA9D4AAFB, 0x968A, 0x472A, {0xB7, 0x9F, 0xA3, 0xC4, 0x9A, 0x3C, 0x6F, 0x49}},
     &FWPM_LAYER_INBOUND_TRANSPORT_V4,
     callout_receive_classify,
     {0x9ED061CB, 0x8B05, 0x4F32, {0x90, 0xF0, 0x6F, 0xB5, 0x97, 0x3A, 0xEE, 0x5C}}},
    {{0xA9D4AAFB, 0x968A, 0x472A, {0xC7, 0x9F, 0xA3, 0xC4, 0x9A, 0x3C, 0x6F, 0x4A}},
     &FWPM_LAYER_ALE_AUTH_CONNECT_V4,
     callout_connect_classify,
     {0x9ED061CB, 0x8B05, 0x4F32, {0xA0, 0xF0, 0x6F, 0xB5, 0x97, 0x3A, 0xEE, 0x5D}}},
    {{0xA9D4AAFB, 0x968A, 0x472A, {0xE7, 0x9F, 0xA3, 0xC4, 0x9A, 0x3C, 0x6F, 0x4C}},
     &FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4,
     callout_accept_classify,
     {0x9ED061CB, 0x8B05, 0x4F32, {0xC0, 0xF0, 0x6F, 0xB5, 0x97, 0x3A, 0xEE, 0x5F}}},
};

namespace {

// The engine calls this when a filter that uses the callout is added or deleted; nothing is kept
// per filter, so every change is accepted.
NTSTATUS callout_notify(FWPS_CALLOUT_NOTIFY_TYPE, const GUID*, FWPS_FILTER*) {
    return STATUS_SUCCESS;
}

NTSTATUS add_callouts(HANDLE session) {
    for (const CalloutDefinition& definition : WFP_CALLOUTS) {
        FWPM_CALLOUT callout;
        callout.calloutKey = definition.callout_key;
        callout.displayData = {WFP_CALLOUT_NAME, WFP_CALLOUT_DESCRIPTION};
        callout.applicableLayer = *definition.layer;
        const NTSTATUS status = FwpmCalloutAdd(session, &callout);
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

NTSTATUS add_filters(HANDLE session) {
    for (const CalloutDefinition& definition : WFP_CALLOUTS) {
        FWPM_FILTER filter;
        filter.filterKey = definition.filter_key;
        filter.displayData = {WFP_FILTER_NAME, WFP_FILTER_DESCRIPTION};
        filter.layerKey = *definition.layer;
        // No condition is set on the filter, so choosing which traffic to handle is left to the
        // classify function.
        filter.actionType = FWP_ACTION_CALLOUT_TERMINATING;
        filter.calloutKey = definition.callout_key;
        const NTSTATUS status = FwpmFilterAdd(session, &filter, nullptr);
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS register_callouts(const void* deviceObject) {
    for (int index = 0; index < WFP_CALLOUT_COUNT; ++index) {
        FWPS_CALLOUT callout;
        callout.calloutKey = WFP_CALLOUTS[index].callout_key;
        callout.classifyFn = WFP_CALLOUTS[index].classify;
        callout.notifyFn = callout_notify;
        const NTSTATUS status = FwpsCalloutRegister(deviceObject, &callout, nullptr);
        if (!NT_SUCCESS(status)) {
            // Undoes only the earlier registrations: on a failure at index 2 the loop unregisters
            // 1, then 0, and leaves out 2, which was never registered.
            while (index-- > 0)
                FwpsCalloutUnregisterByKey(&WFP_CALLOUTS[index].callout_key);
            return status;
        }
    }
    return STATUS_SUCCESS;
}

void unregister_callouts() {
    for (const CalloutDefinition& definition : WFP_CALLOUTS)
        FwpsCalloutUnregisterByKey(&definition.callout_key);
}

NTSTATUS add_engine_objects() {
    // An error here would make DriverEntry unload the driver, so a stopped engine counts as
    // success.
    if (FwpmBfeStateGet() != FWPM_SERVICE_RUNNING)
        return STATUS_SUCCESS;
    HANDLE session = 0;
    NTSTATUS status = FwpmEngineOpen(RPC_C_AUTHN_WINNT, &session);
    if (!NT_SUCCESS(status))
        return status;
    status = FwpmTransactionBegin(session);
    if (NT_SUCCESS(status)) {
        // Callouts go first because a filter refers to its callout by key.
        status = add_callouts(session);
        if (NT_SUCCESS(status))
            status = add_filters(session);
        if (NT_SUCCESS(status))
            status = FwpmTransactionCommit(session);
        // Reached by a failed add and a failed commit alike, so a partial set of objects does not
        // stay behind.
        if (!NT_SUCCESS(status))
            FwpmTransactionAbort(session);
    }
    FwpmEngineClose(session);
    return status;
}

void delete_engine_objects() {
    HANDLE session = 0;
    if (!NT_SUCCESS(FwpmEngineOpen(RPC_C_AUTHN_WINNT, &session)))
        return;
    // A callout cannot be deleted while a filter still refers to it. The results are ignored, so
    // an object that was never added does not stop the others from being deleted.
    for (const CalloutDefinition& definition : WFP_CALLOUTS)
        FwpmFilterDeleteByKey(session, &definition.filter_key);
    for (const CalloutDefinition& definition : WFP_CALLOUTS)
        FwpmCalloutDeleteByKey(session, &definition.callout_key);
    FwpmEngineClose(session);
}

} // namespace zoclient::wfp
