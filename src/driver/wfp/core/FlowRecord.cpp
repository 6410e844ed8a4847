/*
 * Allocates, fills and frees flow records, and derives the endpoints of a redirected flow from a
 * single rewrite address and port. A record owns its rules and its clone, so both are released
 * with it. Nothing here takes it off a list first; that is up to the caller.
 */
#include "driver/wfp/core/FlowRecord.h"

#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/wfp/core/InjectionEntry.h"
#include "driver/wfp/core/WfpConstants.h"

#include <new>

namespace zoclient::wfp {

using namespace kshim;

FlowRecord* allocate_flow_record() {
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(FlowRecord), WFP_POOL_TAG);
    return block == nullptr ? nullptr : new (block) FlowRecord();
}

void free_flow_record(FlowRecord* record) {
    if (record->rules != nullptr)
        ExFreePoolWithTag(record->rules, WFP_POOL_TAG);
    if (record->clone != nullptr)
        free_injection_entry(record->clone);
    ExFreePoolWithTag(record, WFP_POOL_TAG);
}

void init_flow_record(FlowRecord* record, uint8_t direction, const FlowEndpoint& local,
                      const FlowEndpoint& remote, uint64_t processId, uint8_t protocol, uint64_t now) {
    record->direction = direction;
    record->local = local;
    record->remote = remote;
    // Until a rewrite is applied, replies use the same endpoints as the flow itself.
    record->reply_local = local;
    record->reply_remote = remote;
    record->process_id = processId;
    record->protocol = protocol;
    record->request_deadline = now + WFP_REQUEST_LIFETIME;
    record->idle_deadline = now + WFP_IDLE_LIFETIME;
}

void apply_remote_rewrite(FlowRecord* record, const FlowEndpoint& rewrite) {
    // Example: application A:50000 connects to P:443 and the rewrite is L:9000. Packets become
    // L:50000 -> L:9000, TCP replies are expected from L:9000 to L:50000, and they are restored to
    // P:443 -> A:50000.
    record->rewritten_source = {rewrite.address, record->local.port};
    record->rewritten_destination = rewrite;
    // For UDP, a reply_local that already differs from local is kept; TCP takes the rewrite in
    // every case.
    if (record->protocol != WFP_PROTOCOL_UDP || record->reply_local == record->local)
        record->reply_local = rewrite;
    record->reply_remote = {rewrite.address, record->local.port};
    record->restored_source = record->remote;
    record->restored_destination = record->local;
}

bool has_rewrite(const FlowRecord* record) {
    // One filled endpoint is enough, since a new UDP mapping sets the source alone.
    return !record->rewritten_source.empty() || !record->rewritten_destination.empty();
}

bool has_restore(const FlowRecord* record) {
    return !record->restored_source.empty() || !record->restored_destination.empty();
}

} // namespace zoclient::wfp
