/*
 * Walks a flow list one record per call, with the caller keeping the position as a sequence
 * number. A call first applies the caller's decision and rules to the record its key names, then
 * answers with the record after it, both under one hold of the WFP lock. When no record follows,
 * the call still succeeds and the answer holds just the selector and default values.
 */
#include "driver/wfp/control/EnumConnections.h"

#include "driver/common/ConnectionInfo.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/wfp/core/FlowRecord.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/core/WfpGlobals.h"

#include <new>

namespace zoclient::wfp {

using namespace kshim;

namespace {

// A rule list that cannot be copied leaves the record's earlier rules.
void replace_rules(FlowRecord* record, std::span<const uint8_t> input, uint32_t count) {
    IPRangeRule* rules = nullptr;
    // A count of 0 skips the copy and leaves rules null, so the record's earlier rules are
    // removed. Otherwise the new block is complete before the old one is freed.
    if (count > 0) {
        void* block = ExAllocatePoolWithTag(NonPagedPool, size_t{count} * sizeof(IPRangeRule), WFP_POOL_TAG);
        if (block == nullptr)
            return;
        rules = static_cast<IPRangeRule*>(block);
        for (uint32_t index = 0; index < count; ++index)
            new (&rules[index]) IPRangeRule(ConnectionInfo::rule(input.data(), index));
    }
    if (record->rules != nullptr)
        ExFreePoolWithTag(record->rules, WFP_POOL_TAG);
    record->rules = rules;
    record->rule_count = count;
}

} // namespace

NTSTATUS wfp_enum_connections(WfpGlobals* globals, std::span<const uint8_t> input, uint8_t* output) {
    ConnectionInfo request;
    const NTSTATUS parsed = ConnectionInfo::parse(input, request);
    if (!NT_SUCCESS(parsed))
        return parsed;
    ConnectionInfo answer;
    answer.selector = request.selector;
    acquire_wfp_lock(globals);
    FlowList* list = request.selector == CONNECTION_LIST_OUTGOING_TCP   ? globals->tcp_flows
                     : request.selector == CONNECTION_LIST_OUTGOING_UDP ? globals->udp_flows
                                                                        : nullptr;
    Holder* holder = list == nullptr ? nullptr : list->first;
    // Example with sequences 3, 5 and 9: key 0 answers 3; key 3 updates 3 and answers 5. If 5 has
    // left the list by the next call, key 5 updates nothing and answers 9, so the walk survives
    // removals.
    while (holder != nullptr && holder->sequence < request.key)
        holder = holder->next;
    if (holder != nullptr && request.key != 0 && holder->sequence == request.key) {
        auto* record = static_cast<FlowRecord*>(holder->object);
        record->decision = request.connection.decision;
        replace_rules(record, input, request.connection.ruleCount);
        holder = holder->next;
    }
    if (holder != nullptr) {
        const auto* record = static_cast<const FlowRecord*>(holder->object);
        answer.key = static_cast<uint32_t>(holder->sequence);
        PolicyInfo& out = answer.connection;
        out.protocol = record->protocol;
        out.remoteAddress = record->remote.address;
        out.remotePort = record->remote.port;
        out.localAddress = record->local.address;
        out.localPort = record->local.port;
        out.direction = record->direction;
        out.processId = static_cast<uint32_t>(record->process_id);
        out.remoteRewriteAddress = record->rewritten_destination.address;
        out.remoteRewritePort = record->rewritten_destination.port;
        out.localRewriteAddress = record->rewritten_source.address;
        out.localRewritePort = record->rewritten_source.port;
    }
    release_wfp_lock(globals);
    // Written last because the dispatcher passes the same buffer as input and output, and
    // replace_rules still reads the rules from the input.
    answer.write(output);
    return STATUS_SUCCESS;
}

} // namespace zoclient::wfp
