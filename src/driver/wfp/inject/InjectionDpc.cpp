/*
 * Empties the injection queue, deciding under the lock how each absorbed packet is rewritten and
 * injecting it with the lock released. Outbound packets go through plan_send, inbound ones through
 * plan_receive, which also has to find an interface. A flow's first outbound packet may carry the
 * redirect header; header_in_flight and header_sent then tell plan_send to shift the numbers of
 * other TCP packets by the header's 19 bytes. The decisions are stored in the entry, so that the
 * injection can run without the lock.
 */
#include "driver/kshim/base/NtStatus.h"
#include "driver/wfp/classify/InterfaceAddresses.h"
#include "driver/wfp/core/FlowRecord.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/core/WfpGlobals.h"
#include "driver/wfp/inject/Injection.h"

namespace zoclient::wfp {

using namespace kshim;

namespace {

// A zero address or port takes the fallback's.
FlowEndpoint or_fallback(const FlowEndpoint& chosen, const FlowEndpoint& fallback) {
    // Address and port are chosen separately: address 0 with port 8080 takes the fallback's
    // address and keeps 8080.
    return {chosen.address != 0 ? chosen.address : fallback.address,
            chosen.port != 0 ? chosen.port : fallback.port};
}

void set_endpoints(InjectionEntry* entry, const FlowEndpoint& source, const FlowEndpoint& destination) {
    entry->new_source_address = source.address;
    entry->new_source_port = source.port;
    entry->new_destination_address = destination.address;
    entry->new_destination_port = destination.port;
}

// Only TCP numbers its bytes, so only TCP needs the shift. It applies as soon as the header is in
// flight, but not to the packet that carries the header, nor when there is no endpoint to redirect
// to.
bool shifts(const FlowRecord* record, const InjectionEntry* entry, const FlowEndpoint& target) {
    return record->protocol == WFP_PROTOCOL_TCP && (record->header_sent || record->header_in_flight) &&
           !entry->has_header && !target.empty();
}

// Under the lock. A reply of the listener goes back with the application's endpoints and its
// acknowledgement lowered; the application's packet goes to the listener with its sequence raised.
void plan_send(InjectionEntry* entry, const FlowRecord* record) {
    const FlowEndpoint local{entry->local_address, entry->local_port};
    const FlowEndpoint remote{entry->remote_address, entry->remote_port};
    // Both endpoints must match for a listener's reply; anything else is taken as the
    // application's packet. With 19 header bytes ahead of the payload, the application's byte 1000
    // is the listener's 1019, and an acknowledgement of 1019 goes back as 1000.
    if (local == record->reply_local && remote == record->reply_remote) {
        if (shifts(record, entry, record->restored_destination))
            entry->ack_adjustment = WFP_HEADER_SHIFT;
        set_endpoints(entry, or_fallback(record->restored_source, record->reply_local),
                      or_fallback(record->restored_destination, record->reply_remote));
    } else {
        if (shifts(record, entry, record->rewritten_destination))
            entry->sequence_adjustment = WFP_HEADER_SHIFT;
        set_endpoints(entry, or_fallback(record->rewritten_source, record->local),
                      or_fallback(record->rewritten_destination, record->remote));
    }
}

// Under the lock; false when the new destination has no interface on record.
bool plan_receive(WfpGlobals* globals, InjectionEntry* entry, const FlowRecord* record) {
    const FlowEndpoint destination = or_fallback(record->restored_source, record->reply_local);
    set_endpoints(entry, or_fallback(record->restored_destination, record->reply_remote), destination);
    // The lookup uses the rewritten destination, because the packet is injected as if received on
    // that address's interface.
    return find_interface_address(globals, destination.address, &entry->interface_index,
                                  &entry->sub_interface_index);
}

// The packet must run from the record's local to its remote endpoint, which leaves out the
// listener's replies, and both rewritten endpoints must be fully known.
bool carries_first_header(const InjectionEntry* entry, const FlowRecord* record) {
    return entry->first_packet && !record->header_sent && !record->header_in_flight &&
           record->direction == WFP_DIRECTION_OUTGOING && entry->local_address == record->local.address &&
           entry->local_port == record->local.port && entry->remote_address == record->remote.address &&
           entry->remote_port == record->remote.port && record->rewritten_source.complete() &&
           record->rewritten_destination.complete();
}

bool still_listed(WfpGlobals* globals, const FlowRecord* record) {
    FlowList* list = flow_list_of(globals, record->protocol);
    for (Holder* holder = list == nullptr ? nullptr : list->first; holder != nullptr; holder = holder->next)
        if (holder->object == record)
            return true;
    return false;
}

} // namespace

void injection_dpc(KDpc*, void* context, void*, void*) {
    auto* globals = static_cast<WfpGlobals*>(context);
    acquire_wfp_lock(globals);
    // The head is read afresh each time round, since entries can be added or dropped while the
    // lock is released.
    while (Holder* holder = globals->injection_queue->first) {
        auto* entry = static_cast<InjectionEntry*>(holder->object);
        const bool receive = holder->kind == HOLDER_INJECT_RECEIVE;
        delete_holder(globals->injection_queue, holder);
        // Valid here: a record's queued entries are dropped before it is freed, and the lock has
        // been held since this entry was found.
        FlowRecord* record = entry->record;
        bool header = false;
        if (receive) {
            if (!plan_receive(globals, entry, record)) {
                free_injection_entry(entry);
                continue;
            }
        } else {
            header = carries_first_header(entry, record);
            if (header) {
                build_redirect_header(entry, record);
                entry->headroom += WFP_HEADER_SHIFT;
                // Set before the lock is released, so that no other packet of the flow takes a
                // second header meanwhile.
                record->header_in_flight = true;
            }
            plan_send(entry, record);
        }
        release_wfp_lock(globals);
        // Either call consumes the entry, which may be freed before it returns; what is needed
        // afterwards is kept in locals.
        const NTSTATUS status = receive ? inject_receive(globals, entry) : inject_send(globals, entry);
        acquire_wfp_lock(globals);
        // The header counts as sent only once its packet is on its way; otherwise the
        // application's retransmission carries it.
        if (header && still_listed(globals, record)) {
            record->header_in_flight = false;
            record->header_sent = NT_SUCCESS(status);
            if (record->header_sent && record->protocol == WFP_PROTOCOL_TCP)
                record->pended_context = 0;
        }
        if (!NT_SUCCESS(status))
            break;
    }
    release_wfp_lock(globals);
}

} // namespace zoclient::wfp
