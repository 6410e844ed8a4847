/*
 * Decides what happens to new connects and accepts. Exempt traffic is permitted early; the rest is
 * looked up by its local and remote endpoints. A known flow follows its stored decision, with
 * redirected packets absorbed and queued for injection. An unknown flow is put on the request
 * list, its connect pended or its packet cloned, and the controller is signalled. The lock is
 * taken in the shared classifier but released by whichever branch handles the flow.
 */
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/sync/KEvent.h"
#include "driver/kshim/wfp/FwpFunctions.h"
#include "driver/kshim/wfp/NetBufferList.h"
#include "driver/wfp/classify/Classify.h"
#include "driver/wfp/classify/ClassifyOutput.h"
#include "driver/wfp/classify/Continuations.h"
#include "driver/wfp/classify/FindFlowRecord.h"
#include "driver/wfp/control/Activation.h"
#include "driver/wfp/core/FlowRecord.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/core/WfpGlobals.h"
#include "driver/wfp/inject/Injection.h"

namespace zoclient::wfp {

using namespace kshim;

namespace {

// Where the connect and accept layers differ.
struct NewFlowLayer {
    uint8_t direction;
    InjectionKind kind;
    // Stored in the record only when a packet is cloned, to be run once the answer is in.
    FlowContinuation continuation;
    // Whether the engine can be asked to suspend the operation; without it, a flow that comes with
    // no packet cannot be held.
    bool may_pend;
};

constexpr NewFlowLayer CONNECT_LAYER{WFP_DIRECTION_OUTGOING, INJECT_CONNECT, connect_continuation, true};
constexpr NewFlowLayer ACCEPT_LAYER{WFP_DIRECTION_INCOMING, INJECT_ACCEPT, accept_continuation, false};

// Both endpoints are needed, since the test decides whether an accept is taken over for injection.
bool all_restored(const FlowRecord* record) {
    return record->restored_source.complete() && record->restored_destination.complete();
}

// An answered flow's next connect (or accept), under the lock, which it releases: the record's
// decision stands. The entry is queued before the lock goes, since a connect of the flow after a
// re-activation frees the record as soon as it may.
void classify_known_flow(WfpGlobals* globals, const NewFlowLayer& layer, FlowRecord* record,
                         NetBufferList* packet, const FWPS_INCOMING_VALUES* values,
                         const FWPS_INCOMING_METADATA_VALUES* metadata, ClassifyResult* result) {
    const bool accepted = record->decision == WFP_DECISION_ACCEPT;
    // An outgoing flow counts as redirected with either a rewrite or a restore, while an incoming
    // one needs both restored endpoints.
    const bool redirected = layer.direction == WFP_DIRECTION_OUTGOING
                                ? has_rewrite(record) || has_restore(record)
                                : all_restored(record);
    // An accepted flow without redirection, or without a packet to absorb, is simply permitted.
    // One that was not accepted keeps the default block.
    if (!accepted || packet == nullptr || !redirected) {
        release_wfp_lock(globals);
        if (accepted)
            result->action = FWP_ACTION_PERMIT;
        return;
    }
    InjectionEntry* entry = create_injection_entry(packet, values, metadata, record, layer.kind);
    result->absorbed = entry != nullptr && queue_injection(globals, entry, false);
    release_wfp_lock(globals);
    // Queueing did not take the entry, so it is freed here, and the packet stays blocked without
    // being absorbed.
    if (entry != nullptr && !result->absorbed)
        free_injection_entry(entry);
}

// A flow not seen before: held for the controller, its connect pended or its first packet kept.
void hold_new_flow(WfpGlobals* globals, const NewFlowLayer& layer, NetBufferList* packet,
                   const FWPS_INCOMING_VALUES* values, const FWPS_INCOMING_METADATA_VALUES* metadata,
                   ClassifyResult* result) {
    // No memory means no way to ask the controller, so the flow keeps the default block.
    FlowRecord* record = allocate_flow_record();
    if (record == nullptr)
        return;
    // The engine fills processId only when the matching metadata bit is set; 0 stands for unknown.
    const uint64_t processId =
        (metadata->currentMetadataValues & FWPS_METADATA_FIELD_PROCESS_ID) ? metadata->processId : 0;
    init_flow_record(record, layer.direction, {values->localAddress, values->localPort},
                     {values->remoteAddress, values->remotePort}, processId, values->protocol,
                     systemTimeMilliseconds());
    acquire_wfp_lock(globals);
    // With the driver inactive or no controlling process there is nobody to answer, so the flow is
    // permitted and no record is kept.
    const bool controlled = globals->active && globals->controlling_process != 0;
    release_wfp_lock(globals);
    if (!controlled) {
        free_flow_record(record);
        result->action = FWP_ACTION_PERMIT;
        return;
    }
    // A connect without a packet, or with under 8 bytes of transport header, is pended. A UDP
    // connect with its 8-byte header is cloned and absorbed instead.
    const bool pend = layer.may_pend && (packet == nullptr || metadata->transportHeaderSize < 8);
    if (pend) {
        // The context the engine returns is needed later to complete the operation, so it is kept
        // in the record.
        if (!NT_SUCCESS(FwpsPendOperation(metadata->completionHandle, &record->pended_context))) {
            free_flow_record(record);
            return;
        }
        result->pended = true;
    } else if (packet != nullptr) {
        record->clone = create_injection_entry(packet, values, metadata, record, layer.kind);
        if (record->clone == nullptr) {
            free_flow_record(record);
            return;
        }
        // Marks the clone of a UDP connect as the flow's first packet. For a TCP flow whose
        // connect was pended, the send layer makes that choice.
        if (layer.kind == INJECT_CONNECT && values->protocol == WFP_PROTOCOL_UDP)
            record->clone->first_packet = true;
        record->continuation = layer.continuation;
        result->absorbed = true;
    } else {
        // An accept without a packet can be neither pended nor cloned, so it falls back to the
        // default block.
        free_flow_record(record);
        return;
    }
    acquire_wfp_lock(globals);
    if (append_object(globals->requests, record, HOLDER_REQUEST) == nullptr) {
        release_wfp_lock(globals);
        // Copied out first, because the record that holds it is freed before the operation is
        // completed.
        const HANDLE pended = result->pended ? record->pended_context : 0;
        free_flow_record(record);
        if (pended != 0)
            FwpsCompleteOperation(pended, nullptr);
        // Nothing is held any more, so the result returns to a plain block and no signal is sent.
        result->absorbed = result->pended = false;
        return;
    }
    // Read in the same hold of the lock as the append, before another request can move the
    // sequence on. After the release the record belongs to the request list and is not touched
    // here again.
    record->key = globals->requests->last_sequence;
    result->signal = true;
    release_wfp_lock(globals);
}

void classify_new_flow(const NewFlowLayer& layer, const FWPS_INCOMING_VALUES* values,
                       const FWPS_INCOMING_METADATA_VALUES* metadata, void* layerData,
                       const FWPS_FILTER* filter, FWPS_CLASSIFY_OUT* classifyOut) {
    WfpGlobals* globals = wfp_globals();
    auto* packet = static_cast<NetBufferList*>(layerData);
    // Comes ahead of the write-right test, so an inbound packet this driver injected is permitted
    // even when that right is gone. Connects make the same test further down.
    if (layer.direction == WFP_DIRECTION_INCOMING && injected_by_us(globals, packet)) {
        classifyOut->actionType = FWP_ACTION_PERMIT;
        return;
    }
    // Without the write right an earlier filter's action is final, so classifyOut is left as it
    // is.
    if ((classifyOut->rights & FWPS_RIGHT_ACTION_WRITE) == 0)
        return;
    if (layer.direction == WFP_DIRECTION_OUTGOING) {
        if (values->flags & FWP_CONDITION_FLAG_REQUIRES_ALE_CLASSIFY)
            return;
        if (injected_by_us(globals, packet)) {
            classifyOut->actionType = FWP_ACTION_PERMIT;
            return;
        }
    } else if (metadata->currentMetadataValues & FWPS_METADATA_FIELD_FLOW_HANDLE) {
        // An accept that already has a flow handle is not a new flow and needs no lookup.
        classifyOut->actionType = FWP_ACTION_PERMIT;
        return;
    }
    // Both ends must be the loopback address; with only one of them the flow is still examined.
    const bool bothLoopback =
        values->localAddress == WFP_LOOPBACK_ADDRESS && values->remoteAddress == WFP_LOOPBACK_ADDRESS;
    if (!is_tcp_or_udp(values->protocol) || !is_unicast_like(values->localAddressType) || bothLoopback) {
        classifyOut->actionType = FWP_ACTION_PERMIT;
        return;
    }
    // Starts as a block, so any path that does not set another action refuses the flow.
    ClassifyResult result;
    acquire_wfp_lock(globals);
    Holder* holder =
        find_flow_record(globals, values->protocol, HOLDER_FLOW, {values->localAddress, values->localPort},
                         {values->remoteAddress, values->remotePort});
    FlowRecord* record = holder == nullptr ? nullptr : static_cast<FlowRecord*>(holder->object);
    if (record == nullptr) {
        // Exceptions are checked only for flows without a record; an existing record's decision
        // takes precedence.
        const bool excepted = is_exception(globals, values->localAddress, values->remoteAddress);
        release_wfp_lock(globals);
        if (excepted)
            result.action = FWP_ACTION_PERMIT;
        else
            hold_new_flow(globals, layer, packet, values, metadata, &result);
    } else if (!globals->active || record->state != WFP_STATE_STALE) {
        // While the driver is inactive even a stale record is still followed. Once it is active, a
        // stale record is dropped and the controller is asked again.
        classify_known_flow(globals, layer, record, packet, values, metadata, &result);
    } else {
        // A stale record leaves its list (and its packets the queue) before it is freed; the flow
        // is asked for afresh.
        forget_queued_entries(globals, record);
        delete_holder(flow_list_of(globals, record->protocol), holder);
        release_wfp_lock(globals);
        // Can run without the lock because the record is already off its list and no lookup can
        // reach it.
        free_flow_record(record);
        hold_new_flow(globals, layer, packet, values, metadata, &result);
    }
    write_classify_result(globals, result, filter, classifyOut);
}

} // namespace

void callout_connect_classify(const FWPS_INCOMING_VALUES* values,
                              const FWPS_INCOMING_METADATA_VALUES* metadata, void* layerData, const void*,
                              const FWPS_FILTER* filter, uint64_t, FWPS_CLASSIFY_OUT* classifyOut) {
    classify_new_flow(CONNECT_LAYER, values, metadata, layerData, filter, classifyOut);
}

void callout_accept_classify(const FWPS_INCOMING_VALUES* values,
                             const FWPS_INCOMING_METADATA_VALUES* metadata, void* layerData, const void*,
                             const FWPS_FILTER* filter, uint64_t, FWPS_CLASSIFY_OUT* classifyOut) {
    classify_new_flow(ACCEPT_LAYER, values, metadata, layerData, filter, classifyOut);
}

} // namespace zoclient::wfp
