/*
 * Takes over the registration of event handlers on address objects. Under the global lock,
 * tdi_set_event_handler records the client's handler in the entry's slot, swaps a wrapper into the
 * request and lets ask_for_registration link the entry to an incoming list. That step either
 * accepts the entry at once or holds the request. A held request comes back through one of the two
 * continuations, which store the answer in the entry and then forward the request or complete it
 * with an error.
 */
#include "driver/tdi/inbound/SetEventHandler.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/tdi/TdiEvents.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/inbound/EventHandlerSlots.h"
#include "driver/tdi/inbound/EventWrapperTable.h"
#include "driver/tdi/inbound/HeldRequests.h"
#include "driver/tdi/tables/ObjectTable.h"

namespace zoclient {

using namespace kshim;

namespace {

// The values that differ between a TCP listener and a UDP receiver, chosen once so that the
// linking and holding below serve both.
struct InboundRegistration {
    ObjectList* list;
    uint16_t bit;
    PendingIrpContinuation continuation;
    uint8_t protocol;
};

// Under the lock: marks a listener or a datagram receiver incoming and, with a controller, holds
// its registration to be asked for.
NTSTATUS ask_for_registration(IrpHandling* handling, ObjectTableEntry* entry, LONG type, bool withHandler) {
    DriverGlobals* globals = handling->globals;
    InboundRegistration registration;
    // Only these event types make an object inbound. A plain receive event on a TCP object, for
    // example, falls through to the last branch and goes on without being listed or held.
    if (type == TDI_EVENT_CONNECT && handling->protocol_ == PROTOCOL_TCP && entry->ipproto == PROTOCOL_TCP)
        registration = {globals->incoming_tcp_list, OTE_ADDED_TO_INCOMING_TCP_LIST,
                        tdi_set_event_connect_continuing_irp, PROTOCOL_TCP};
    else if ((type == TDI_EVENT_RECEIVE_DATAGRAM || type == TDI_EVENT_CHAINED_RECEIVE_DATAGRAM) &&
             handling->protocol_ == PROTOCOL_UDP)
        registration = {globals->incoming_udp_list, OTE_ADDED_TO_INCOMING_UDP_LIST,
                        tdi_set_event_rec_dg_continuing_irp, PROTOCOL_UDP};
    else
        return STATUS_SUCCESS;
    entry->direction_ = PROTOCOL_DIRECTION_INCOMING;
    // This also runs when a handler is being removed, so a failure here makes that request fail
    // too.
    const NTSTATUS linked = link_entry_to_list(registration.list, entry, registration.bit);
    if (!NT_SUCCESS(linked))
        return linked;
    // With no controller to answer, holding would leave the request waiting, so the entry is
    // accepted and marked as checked on the spot.
    if (globals->g_got_control == 0) {
        entry->decision = DECISION_ACCEPT;
        entry->checked_decision_ = 1;
        return STATUS_SUCCESS;
    }
    // Taking a handler away needs no decision.
    if (!withHandler)
        return STATUS_SUCCESS;
    // Remote address and port are 0 because a registration has no peer yet; the local end-point
    // and process identify it.
    return hold_request(handling, {handling->irps_, handling->device, registration.continuation,
                                   registration.protocol, PROTOCOL_DIRECTION_INCOMING, 0, 0,
                                   entry->local_shown.address, entry->local_shown.port, entry->process_id});
}

void resume_registration(DriverGlobals* globals, ObjectHolder* holder) {
    auto* pio = static_cast<PendingIrpObject*>(holder->object_);
    ObjectTableEntry* entry = nullptr;
    if ((pio->status_ & PIO_STATUS_CANCELED) == 0) {
        acquire_global_lock(globals);
        // The lock was not kept while the request was held, so the entry is looked up again by
        // file object instead of being remembered.
        entry = ot_find_fileobj(globals, IoGetCurrentIrpStackLocation(pio->irp)->FileObject);
        if (entry != nullptr) {
            entry->decision = pio->decision;
            adopt_answer_rules(entry, pio);
            if (pio->has_local_rewrite())
                entry->local_shown = {pio->local_rewrite_address, pio->local_rewrite_port};
        }
        // Released before the request is completed or forwarded, since both can run code outside
        // this driver. A canceled request arrives below with entry still null and takes the same
        // path as a vanished one.
        release_global_lock(globals);
    }
    // An address object cleaned up meanwhile must not leave the transport its freed slot.
    if (entry == nullptr)
        complete_held_request(pio, STATUS_INVALID_ADDRESS_COMPONENT);
    else
        forward_held_request(pio, nullptr, nullptr);
    // Must come last: both calls above still use the object this holder carries.
    releasePendingIrpHolder(globals, holder);
}

} // namespace

NTSTATUS tdi_set_event_handler(IrpHandling& handling) {
    DriverGlobals* globals = handling.globals;
    auto* request = tdiParameters<TDI_REQUEST_KERNEL_SET_EVENT>(handling.stack);
    const LONG type = request->EventType;
    // The type comes from the request and indexes event_slots, so -1 or TDI_EVENT_TYPE_COUNT
    // itself must be turned away before the slot is touched. The request then keeps its handler
    // and the status it already had.
    if (type < 0 || type >= TDI_EVENT_TYPE_COUNT)
        return handling.status_;
    acquire_global_lock(globals);
    ObjectTableEntry* entry = ot_find_fileobj(globals, handling.stack->FileObject);
    if (entry != nullptr) {
        EventHandlerSlot* slot = &entry->event_slots[type];
        // A copy, not a pointer, because slot_register is about to change the slot and a failure
        // further down has to restore it.
        const EventHandlerSlot before = *slot;
        void* const handler = request->EventHandler;
        slot_register(slot, handler, request->EventContext);
        void* const wrapper = event_wrapper_for(type);
        // A null handler goes down as null, so that the transport drops its registration. An event
        // type without a wrapper keeps the client's own handler and context. Wrapper and slot are
        // swapped in together, because a wrapper reads its context as a slot.
        if (handler != nullptr && wrapper != nullptr) {
            request->EventHandler = wrapper;
            request->EventContext = slot;
        }
        const NTSTATUS status = ask_for_registration(&handling, entry, type, handler != nullptr);
        if (!NT_SUCCESS(status)) {
            // The transport keeps its old registration, so the slot does too.
            *slot = before;
            handling.status_ = status;
        }
    }
    release_global_lock(globals);
    return handling.status_;
}

void tdi_set_event_connect_continuing_irp(DriverGlobals* globals, ObjectHolder* holder) {
    resume_registration(globals, holder);
}

void tdi_set_event_rec_dg_continuing_irp(DriverGlobals* globals, ObjectHolder* holder) {
    resume_registration(globals, holder);
}

} // namespace zoclient
