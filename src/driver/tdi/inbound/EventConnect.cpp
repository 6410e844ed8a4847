#include "driver/tdi/inbound/EventConnect.h"

#include "driver/common/AddressMapping.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/kshim/tdi/TdiEvents.h"
#include "driver/tdi/address/IpTransportAddress.h"
#include "driver/tdi/control/ExceptionRanges.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/inbound/EventHandlerSlots.h"
#include "driver/tdi/inbound/IpRangeRules.h"
#include "driver/tdi/inbound/SlotCall.h"
#include "driver/tdi/lists/ObjectList.h"
#include "driver/tdi/tables/AddressPairTable.h"
#include "driver/tdi/tables/ObjectTable.h"

namespace zoclient {

using namespace kshim;

namespace {

struct ConnectVerdict {
    bool accepted = false;
    EndpointPair peer;  // on the wire
    EndpointPair shown; // to the client
    void* copy = nullptr;
};

// Under the lock: the tunnel's mapping for a connection from this peer is used up by it. False
// when the peer has none; a copy the pool cannot give refuses the connection, since the client
// would otherwise take the tunnel's local socket for the peer.
bool take_local_to_org_mapping(DriverGlobals* globals, const void* remote, LONG length,
                               ConnectVerdict* verdict) {
    ObjectHolder* holder = nullptr;
    while (get_next_object(globals->local_to_org_list, &holder) != nullptr) {
        auto* mapping = static_cast<AddressMapping*>(holder->object_);
        if (!mapping->key.matches(verdict->peer.address, verdict->peer.port))
            continue;
        verdict->shown = {mapping->originalPeer.address, static_cast<uint16_t>(mapping->originalPeer.port)};
        verdict->copy = copy_ip_transport_address(remote, length, verdict->shown);
        verdict->accepted = verdict->copy != nullptr;
        ExFreePoolWithTag(mapping, DRIVER_POOL_TAG);
        delete_holder(globals->local_to_org_list, holder);
        return true;
    }
    return false;
}

// Under the lock.
void decide_connect(DriverGlobals* globals, EventHandlerSlot* slot, const void* remote, LONG length,
                    ConnectVerdict* verdict) {
    const bool ip = read_ip_transport_address(remote, length, &verdict->peer);
    verdict->shown = verdict->peer;
    const ObjectTableEntry* entry = slot_entry(globals, slot);
    if (globals->g_got_control == 0 || entry == nullptr || entry->process_id == globals->g_got_control) {
        verdict->accepted = true;
        return;
    }
    // A peer whose address cannot be read cannot be judged.
    if (!ip)
        return;
    if (entry->ipproto == PROTOCOL_TCP && take_local_to_org_mapping(globals, remote, length, verdict))
        return;
    if (is_exception(globals, LOOPBACK_ADDRESS, verdict->peer.address))
        verdict->accepted = true;
    else if (entry->decision == DECISION_REJECT)
        verdict->accepted = false;
    else
        // Judged for this peer alone: storing it on the listener would refuse the next peer.
        verdict->accepted = ip_range_rules_accept(entry, verdict->peer.address);
}

// Under the lock: the endpoint the client accepted the connection on.
void record_accepted_endpoint(DriverGlobals* globals, EventHandlerSlot* slot, CONNECTION_CONTEXT context,
                              const ConnectVerdict& verdict) {
    const ObjectTableEntry* address = slot_entry(globals, slot);
    FileObject* endpointObject = pt_find_endpoint(globals, slot->owner, context);
    ObjectTableEntry* endpoint =
        endpointObject == nullptr ? nullptr : ot_find_fileobj(globals, endpointObject);
    if (address == nullptr || endpoint == nullptr)
        return;
    endpoint->remote_shown = verdict.shown;
    endpoint->remote_wire = verdict.peer;
    endpoint->local_shown = address->local_shown;
    endpoint->local_wire = address->local_wire;
    endpoint->checked_decision_ = 1;
    endpoint->direction_ = PROTOCOL_DIRECTION_INCOMING;
    endpoint->decision = DECISION_ACCEPT;
    // Without room on the list the connection still works; only the controller's walk misses it.
    link_entry_to_list(globals->incoming_tcp_list, endpoint, OTE_ADDED_TO_INCOMING_TCP_LIST);
}

} // namespace

NTSTATUS tdi_event_connect(void* context, LONG remoteAddressLength, void* remoteAddress, LONG userDataLength,
                           void* userData, LONG optionsLength, void* options,
                           CONNECTION_CONTEXT* connectionContext, Irp** acceptIrp) {
    ConnectVerdict verdict;
    EventHandlerSlot* calledSlot = nullptr;
    const NTSTATUS status = call_through_slot<PTDI_IND_CONNECT>(
        context, STATUS_CONNECTION_REFUSED,
        [&](EventHandlerSlot* slot) {
            calledSlot = slot;
            decide_connect(slot->globals, slot, remoteAddress, remoteAddressLength, &verdict);
            return verdict.accepted;
        },
        [&](PTDI_IND_CONNECT handler, void* handlerContext) {
            return handler(handlerContext, remoteAddressLength,
                           verdict.copy != nullptr ? verdict.copy : remoteAddress, userDataLength, userData,
                           optionsLength, options, connectionContext, acceptIrp);
        },
        [&](NTSTATUS result) {
            if (result == STATUS_MORE_PROCESSING_REQUIRED && connectionContext != nullptr)
                record_accepted_endpoint(calledSlot->globals, calledSlot, *connectionContext, verdict);
        });
    free_ip_transport_address(verdict.copy);
    return status;
}

} // namespace zoclient
