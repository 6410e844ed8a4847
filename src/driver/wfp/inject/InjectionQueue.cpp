/*
 * Turns a classified packet into an injection entry and hands it to the injection DPC. An entry
 * keeps a reference on its packet and copies the metadata and addresses it needs, but it points at
 * its flow record without owning it. Entries therefore have to leave the queue before their record
 * is freed, and the aging timer drops them through forget_queued_entries first.
 */
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/kshim/wfp/NetBufferList.h"
#include "driver/wfp/core/FlowRecord.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/core/WfpGlobals.h"
#include "driver/wfp/inject/Injection.h"

#include <new>

namespace zoclient::wfp {

using namespace kshim;

InjectionEntry* create_injection_entry(NetBufferList* packet, const FWPS_INCOMING_VALUES* values,
                                       const FWPS_INCOMING_METADATA_VALUES* metadata, FlowRecord* record,
                                       InjectionKind kind) {
    // A failed allocation returns before the packet is referenced, so there is nothing to undo.
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(InjectionEntry), WFP_POOL_TAG);
    if (block == nullptr)
        return nullptr;
    auto* entry = new (block) InjectionEntry();
    FwpsReferenceNetBufferList(packet);
    entry->packet = packet;
    entry->metadata = metadata->currentMetadataValues;
    if (metadata->currentMetadataValues & FWPS_METADATA_FIELD_COMPARTMENT_ID)
        entry->compartment_id = metadata->compartmentId;
    entry->record = record;
    entry->kind = kind;
    if ((metadata->currentMetadataValues & FWPS_METADATA_FIELD_IP_HEADER_SIZE) && metadata->ipHeaderSize != 0)
        entry->ip_header_size = metadata->ipHeaderSize;
    if (metadata->currentMetadataValues & FWPS_METADATA_FIELD_TRANSPORT_HEADER_SIZE)
        entry->transport_header_size = metadata->transportHeaderSize;
    // With an IP header of 20 bytes and a transport header of 8, the headroom is 28 at the inbound
    // IPv4 transport layer and 20 at other layers.
    entry->headroom = entry->ip_header_size;
    if (values->layerId == FWPS_LAYER_INBOUND_TRANSPORT_V4)
        entry->headroom += entry->transport_header_size;
    entry->local_address = values->localAddress;
    entry->local_port = values->localPort;
    entry->remote_address = values->remoteAddress;
    entry->remote_port = values->remotePort;
    return entry;
}

bool queue_injection(WfpGlobals* globals, InjectionEntry* entry, bool receive) {
    // On false the entry is neither queued nor freed here, so it is still the caller's.
    if (append_object(globals->injection_queue, entry,
                      receive ? HOLDER_INJECT_RECEIVE : HOLDER_INJECT_SEND) == nullptr)
        return false;
    KeInsertQueueDpc(&globals->injection_dpc, nullptr, nullptr);
    return true;
}

void forget_queued_entries(WfpGlobals* globals, const FlowRecord* record) {
    for (Holder* holder = globals->injection_queue->first; holder != nullptr;) {
        // The successor is read first because delete_holder may take the current holder away.
        Holder* next = holder->next;
        auto* entry = static_cast<InjectionEntry*>(holder->object);
        if (entry->record == record) {
            delete_holder(globals->injection_queue, holder);
            free_injection_entry(entry);
        }
        holder = next;
    }
}

} // namespace zoclient::wfp
