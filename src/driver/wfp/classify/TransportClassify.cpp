/*
 * Redirects the packets of accepted flows at the transport layers. A packet whose flow has both
 * endpoints rewritten for its direction is absorbed, and an entry made from it is queued for
 * injection; others are permitted. Packets injected by the driver pass first, which keeps them
 * from being taken again. Lookup, entry creation and queueing share one hold of the lock, because
 * the entry refers to the flow record. The receive side also feeds the interface address list.
 */
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/wfp/NetBufferList.h"
#include "driver/wfp/classify/Classify.h"
#include "driver/wfp/classify/ClassifyOutput.h"
#include "driver/wfp/classify/FindFlowRecord.h"
#include "driver/wfp/classify/InterfaceAddresses.h"
#include "driver/wfp/core/FlowRecord.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/core/WfpGlobals.h"
#include "driver/wfp/inject/Injection.h"

namespace zoclient::wfp {

using namespace kshim;

namespace {

// The packet's record when it is accepted and rewritten at this layer; under the lock.
FlowRecord* redirected_record(WfpGlobals* globals, const FWPS_INCOMING_VALUES* values, bool send) {
    Holder* holder =
        find_flow_record(globals, values->protocol, HOLDER_FLOW, {values->localAddress, values->localPort},
                         {values->remoteAddress, values->remotePort});
    if (holder == nullptr)
        return nullptr;
    auto* record = static_cast<FlowRecord*>(holder->object);
    // Packets of a flow that is not accepted yield no record and are therefore permitted here;
    // refusing a flow is left to the connect and accept layers.
    if (record->decision != WFP_DECISION_ACCEPT)
        return nullptr;
    // Sends need the rewritten pair and receives the restored pair. With one endpoint missing the
    // packet passes unchanged.
    const bool complete =
        send ? record->rewritten_source.complete() && record->rewritten_destination.complete()
             : record->restored_source.complete() && record->restored_destination.complete();
    return complete ? record : nullptr;
}

// Byte 13 of a TCP header holds the flags, hence at least 14 bytes. Flags 0x12 (SYN and ACK) pass
// the test, 0x02 (SYN alone) does not.
bool carries_ack(NetBufferList* packet) {
    return packet->dataLength() >= 14 && (packet->data()[13] & TCP_FLAG_ACK) != 0;
}

// Under the lock, so that the record the entry points at is not freed before the entry is queued:
// absorbs the packet into an entry queued for injection; false leaves it to be blocked.
bool absorb_packet(WfpGlobals* globals, NetBufferList* packet, const FWPS_INCOMING_VALUES* values,
                   const FWPS_INCOMING_METADATA_VALUES* metadata, FlowRecord* record, bool send,
                   bool firstPacket) {
    InjectionEntry* entry =
        create_injection_entry(packet, values, metadata, record, send ? INJECT_SEND : INJECT_RECEIVE);
    if (entry == nullptr)
        return false;
    // Set before queueing, since the entry is handed over after that.
    entry->first_packet = firstPacket;
    // The last argument selects the receive direction, so it is the opposite of send.
    const bool queued = queue_injection(globals, entry, !send);
    // A refused entry is still owned here.
    if (!queued)
        free_injection_entry(entry);
    return queued;
}

void classify_transport(const FWPS_INCOMING_VALUES* values, const FWPS_INCOMING_METADATA_VALUES* metadata,
                        void* layerData, const FWPS_FILTER* filter, FWPS_CLASSIFY_OUT* classifyOut,
                        bool send) {
    WfpGlobals* globals = wfp_globals();
    auto* packet = static_cast<NetBufferList*>(layerData);
    if (injected_by_us(globals, packet)) {
        classifyOut->actionType = FWP_ACTION_PERMIT;
        return;
    }
    if ((classifyOut->rights & FWPS_RIGHT_ACTION_WRITE) == 0)
        return;
    ClassifyResult result;
    acquire_wfp_lock(globals);
    // Runs for every inbound packet that gets this far, even while the driver is inactive. If the
    // address cannot be recorded, the packet is blocked.
    if (!send && !NT_SUCCESS(register_interface_address(globals, values->localAddress, values->interfaceIndex,
                                                        values->subInterfaceIndex))) {
        release_wfp_lock(globals);
        write_classify_result(globals, result, filter, classifyOut);
        return;
    }
    FlowRecord* record = nullptr;
    // Other protocols, non-unicast local addresses and an inactive driver leave the record null,
    // which permits the packet.
    if (is_tcp_or_udp(values->protocol) && is_unicast_like(values->localAddressType) && globals->active)
        record = redirected_record(globals, values, send);
    if (packet == nullptr)
        record = nullptr; // nothing to re-inject: the lookup only kept the record alive
    // A pended connect left no clone to mark, so the first packet of such a TCP flow is picked out
    // here, among sends that carry an ACK. The null test on the record comes first and also
    // guarantees that a packet exists.
    const bool firstPacket = record != nullptr && send && record->protocol == WFP_PROTOCOL_TCP &&
                             record->pended_context != 0 && carries_ack(packet);
    // If absorbing fails, the action stays a block, so a packet due for redirection does not leave
    // with its original endpoints.
    if (record == nullptr)
        result.action = FWP_ACTION_PERMIT;
    else
        result.absorbed = absorb_packet(globals, packet, values, metadata, record, send, firstPacket);
    // Released before the result is written, because signalling the controller takes the same
    // lock.
    release_wfp_lock(globals);
    write_classify_result(globals, result, filter, classifyOut);
}

} // namespace

void callout_send_classify(const FWPS_INCOMING_VALUES* values, const FWPS_INCOMING_METADATA_VALUES* metadata,
                           void* layerData, const void*, const FWPS_FILTER* filter, uint64_t,
                           FWPS_CLASSIFY_OUT* classifyOut) {
    classify_transport(values, metadata, layerData, filter, classifyOut, true);
}

void callout_receive_classify(const FWPS_INCOMING_VALUES* values,
                              const FWPS_INCOMING_METADATA_VALUES* metadata, void* layerData, const void*,
                              const FWPS_FILTER* filter, uint64_t, FWPS_CLASSIFY_OUT* classifyOut) {
    classify_transport(values, metadata, layerData, filter, classifyOut, false);
}

} // namespace zoclient::wfp
