#pragma once

// One connection or flow the build follows: as the application sees it, how its packets and the
// listener's replies are rewritten, and the controller's answer. Addresses and ports host order.

#include "driver/common/IPRangeRule.h"
#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>

namespace zoclient::wfp {

struct WfpGlobals;
struct FlowRecord;
struct InjectionEntry;
struct Holder;

// Called with the global lock held.
using FlowContinuation = void (*)(WfpGlobals* globals, FlowRecord* record);

struct FlowEndpoint {
    uint32_t address = 0;
    uint16_t port = 0;

    bool operator==(const FlowEndpoint&) const = default;
    bool complete() const { return address != 0 && port != 0; }
    bool empty() const { return address == 0 && port == 0; }
};

struct FlowRecord {
    FlowContinuation continuation = nullptr;
    // A pended connect's handle; for TCP also the mark that the header is still to be sent.
    kshim::HANDLE pended_context = 0;
    InjectionEntry* clone = nullptr;
    uint8_t protocol = 0;
    uint8_t direction = 0;
    uint8_t state = 0;
    uint64_t process_id = 0;
    FlowEndpoint local;
    FlowEndpoint remote;
    FlowEndpoint rewritten_source;
    FlowEndpoint rewritten_destination;
    FlowEndpoint reply_local;
    FlowEndpoint reply_remote;
    FlowEndpoint restored_source;
    FlowEndpoint restored_destination;
    uint64_t key = 0;
    uint8_t handed_out = 0;
    uint32_t decision = 0;
    uint64_t request_deadline = 0;
    uint64_t idle_deadline = 0;
    uint32_t rule_count = 0;
    IPRangeRule* rules = nullptr;
    // The redirect header's packet was injected: from now on the application's sequence numbers
    // and the listener's acknowledgements are shifted by its length.
    bool header_sent = false;
    // Its packet is being injected (on another processor, perhaps); later segments are shifted
    // already, and a failure leaves the header to the application's retransmission.
    bool header_in_flight = false;
};

// nullptr when the pool has none.
FlowRecord* allocate_flow_record();
// Frees the record, its rules and the clone it still holds.
void free_flow_record(FlowRecord* record);
void init_flow_record(FlowRecord* record, uint8_t direction, const FlowEndpoint& local,
                      const FlowEndpoint& remote, uint64_t processId, uint8_t protocol, uint64_t now);
// The fields an answer with a complete remote rewrite sets.
void apply_remote_rewrite(FlowRecord* record, const FlowEndpoint& rewrite);
// Whether the record has rewritten or restored endpoints to apply.
bool has_rewrite(const FlowRecord* record);
bool has_restore(const FlowRecord* record);

} // namespace zoclient::wfp
