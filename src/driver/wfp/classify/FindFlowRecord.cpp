/*
 * Looks up a flow by walking its protocol's list and comparing up to four endpoints. Each record
 * is tried in two forms, so one search serves both directions of a redirected flow. The caller
 * keeps the lock for as long as it uses the returned holder.
 */
#include "driver/wfp/classify/FindFlowRecord.h"

#include "driver/kshim/wfp/FwpFunctions.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/core/WfpGlobals.h"

namespace zoclient::wfp {

namespace {

// Zero in the wanted value is a wildcard: wanted port 443 matches only 443, while wanted port 0
// matches 443 and 80 alike. A zero in the record is no wildcard.
bool field_matches(uint32_t wanted, uint32_t field) {
    return wanted == 0 || wanted == field;
}

bool endpoint_matches(const FlowEndpoint& wanted, const FlowEndpoint& field) {
    return field_matches(wanted.address, field.address) && field_matches(wanted.port, field.port);
}

// All four endpoints must match within the same form; fields of the two forms are not mixed.
bool tuple_matches(const FlowEndpoint (&wanted)[4], const FlowEndpoint& a, const FlowEndpoint& b,
                   const FlowEndpoint& c, const FlowEndpoint& d) {
    return endpoint_matches(wanted[0], a) && endpoint_matches(wanted[1], b) &&
           endpoint_matches(wanted[2], c) && endpoint_matches(wanted[3], d);
}

} // namespace

Holder* find_flow_record(WfpGlobals* globals, uint8_t protocol, HolderKind kind, const FlowEndpoint& local,
                         const FlowEndpoint& remote, const FlowEndpoint& rewrittenSource,
                         const FlowEndpoint& rewrittenDestination) {
    // A protocol without a flow list has no records, so the search ends as not found.
    FlowList* list = flow_list_of(globals, protocol);
    if (list == nullptr)
        return nullptr;
    const FlowEndpoint wanted[4] = {local, remote, rewrittenSource, rewrittenDestination};
    for (Holder* holder = list->first; holder != nullptr; holder = holder->next) {
        if (holder->kind != kind)
            continue;
        auto* record = static_cast<FlowRecord*>(holder->object);
        if (tuple_matches(wanted, record->local, record->remote, record->rewritten_source,
                          record->rewritten_destination) ||
            tuple_matches(wanted, record->reply_local, record->reply_remote, record->restored_source,
                          record->restored_destination)) {
            // Being looked up counts as activity, even if the caller then does nothing with the
            // record.
            record->idle_deadline = kshim::systemTimeMilliseconds() + WFP_IDLE_LIFETIME;
            return holder;
        }
    }
    return nullptr;
}

} // namespace zoclient::wfp
