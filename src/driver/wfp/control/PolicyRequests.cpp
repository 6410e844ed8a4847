/*
 * Carries the exchange with the controller over held requests: one call hands out a request, the
 * other takes the answer and resumes the flow. A request's id is its holder's sequence number in
 * the request list. An answer moves that holder to the flow list of the record's protocol, where
 * it gets a new number, so the id is spent and cannot be answered twice. List changes and record
 * updates are made under the WFP lock.
 */
#include "driver/wfp/control/PolicyRequests.h"

#include "driver/common/ControlRequestLengths.h"
#include "driver/common/PolicyInfo.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/kshim/wfp/FwpFunctions.h"
#include "driver/wfp/core/FlowRecord.h"
#include "driver/wfp/core/InjectionEntry.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/core/WfpGlobals.h"

#include <cstring>
#include <new>

namespace zoclient::wfp {

using namespace kshim;

namespace {

// Under the lock: the held request with this id (the list ascends, so a larger id ends the
// search).
Holder* find_request(WfpGlobals* globals, uint64_t requestId) {
    for (Holder* holder = globals->requests->first; holder != nullptr; holder = holder->next) {
        if (holder->sequence > requestId)
            return nullptr;
        // A holder of another kind with this number is not a match; the search then runs on to the
        // next larger number or the end.
        if (holder->sequence == requestId && holder->kind == HOLDER_REQUEST)
            return holder;
    }
    return nullptr;
}

NTSTATUS copy_rules(FlowRecord* record, std::span<const uint8_t> input, uint32_t count) {
    if (count == 0)
        return STATUS_SUCCESS;
    void* block = ExAllocatePoolWithTag(NonPagedPool, size_t{count} * sizeof(IPRangeRule), WFP_POOL_TAG);
    if (block == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* rules = static_cast<IPRangeRule*>(block);
    for (uint32_t index = 0; index < count; ++index)
        new (&rules[index]) IPRangeRule(PolicyInfo::rule(input.data(), index));
    // The record is touched only once the whole copy exists, so a failed allocation leaves its
    // rule fields as they were.
    record->rules = rules;
    record->rule_count = count;
    return STATUS_SUCCESS;
}

// The rules could not be kept: the answer fails, but the flow must not hang. A pended connect is
// completed, so that the engine classifies it again and the controller is asked again; an
// absorbed first packet is dropped with the record. Called with the lock held; returns with it
// released.
void end_unstorable_answer(WfpGlobals* globals, FlowList* flows, Holder* holder, FlowRecord* record) {
    // Once the holder is gone the record can no longer be found through the list, which allows it
    // to be freed after the lock is released.
    delete_holder(flows, holder);
    // A clone means the record holds an absorbed packet, so there is no pended connect to
    // complete; free_flow_record releases the clone.
    const HANDLE pended = record->clone == nullptr ? record->pended_context : 0;
    release_wfp_lock(globals);
    if (pended != 0)
        FwpsCompleteOperation(pended, nullptr);
    free_flow_record(record);
}

} // namespace

uint32_t wfp_get_policy_info(WfpGlobals* globals, uint8_t* output) {
    acquire_wfp_lock(globals);
    // Cleared before the search, so the output is all zeros when no request is waiting and 0 bytes
    // are reported.
    std::memset(output, 0, PolicyInfo::SIZE);
    uint32_t returned = 0;
    for (Holder* holder = globals->requests->first; holder != nullptr; holder = holder->next) {
        if (holder->kind != HOLDER_REQUEST)
            continue;
        auto* record = static_cast<FlowRecord*>(holder->object);
        // A request is handed out once but stays in the list until it is answered, so later calls
        // pass over it to the next one.
        if (record->handed_out == WFP_HANDED_OUT)
            continue;
        PolicyInfo info;
        info.protocol = record->protocol;
        info.remoteAddress = record->remote.address;
        info.remotePort = record->remote.port;
        info.localAddress = record->local.address;
        info.localPort = record->local.port;
        info.requestId = static_cast<uint32_t>(holder->sequence);
        info.direction = record->direction;
        info.processId = static_cast<uint32_t>(record->process_id);
        info.write(output);
        // Marked in the same hold of the lock as the search, so two concurrent calls cannot
        // receive the same request.
        record->handed_out = WFP_HANDED_OUT;
        returned = PolicyInfo::SIZE;
        break;
    }
    release_wfp_lock(globals);
    return returned;
}

NTSTATUS wfp_set_policy(WfpGlobals* globals, std::span<const uint8_t> input) {
    PolicyInfo answer;
    const NTSTATUS parsed = PolicyInfo::parse(input, answer);
    if (!NT_SUCCESS(parsed))
        return parsed;
    acquire_wfp_lock(globals);
    Holder* holder = find_request(globals, answer.requestId);
    if (holder == nullptr) {
        release_wfp_lock(globals);
        return WFP_CONTROL_ANSWERS.unknownRequestId;
    }
    auto* record = static_cast<FlowRecord*>(holder->object);
    FlowList* flows = flow_list_of(globals, record->protocol);
    // Unlinking has to come first, because append_holder overwrites the links and the sequence
    // number. No memory is allocated for the move, so it cannot fail.
    unlink_holder(globals->requests, holder);
    holder->kind = HOLDER_FLOW;
    append_holder(flows, holder);
    // The holder was renumbered by the append, so the key has to be taken after it.
    record->key = holder->sequence;
    record->decision = answer.decision;
    // The rewrite is applied only when the answer carries both halves, yet only the remote half is
    // passed on; the local side is derived from it.
    if (answer.rewritesRemote() && answer.rewritesLocal())
        apply_remote_rewrite(record,
                             {answer.remoteRewriteAddress, static_cast<uint16_t>(answer.remoteRewritePort)});
    if (!NT_SUCCESS(copy_rules(record, input, answer.ruleCount))) {
        // The record already sits in the flow list by now, so it is taken out of that list and not
        // out of the requests.
        end_unstorable_answer(globals, flows, holder, record);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (record->continuation == nullptr && record->pended_context != 0) {
        // The handle is copied while the lock is held, because the record may change or vanish
        // afterwards. Completion makes the engine classify the connect again, so it runs without
        // the lock.
        const HANDLE pended = record->pended_context;
        release_wfp_lock(globals);
        FwpsCompleteOperation(pended, nullptr);
        return STATUS_SUCCESS;
    }
    // A continuation takes precedence over plain completion and runs with the lock still held.
    if (record->continuation != nullptr)
        record->continuation(globals, record);
    release_wfp_lock(globals);
    return STATUS_SUCCESS;
}

} // namespace zoclient::wfp
