/*
 * Takes an outgoing connect through three stages. First tdi_connect reads the remote address and,
 * under the global lock, accepts the request, fails it or holds it for the controller. Once there
 * is an answer, tdi_connect_continuing_irp stores it on the entries, rewrites the remote address
 * if asked to and resumes the request. For a redirected TCP connect, tdi_connect_complete then
 * sends the header before the application sees the connect succeed. The pending object carries the
 * answer between the first two stages, and the header block passes from the second to the third.
 */
#include "driver/tdi/outbound/TdiConnect.h"

#include "driver/common/IPRangeRule.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "driver/tdi/address/IpTransportAddress.h"
#include "driver/tdi/control/ExceptionRanges.h"
#include "driver/tdi/core/DeviceMap.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/core/IrpHandling.h"
#include "driver/tdi/lists/ObjectHolder.h"
#include "driver/tdi/outbound/ConnectionLists.h"
#include "driver/tdi/outbound/HoldRequest.h"
#include "driver/tdi/outbound/RedirectHeaderSend.h"
#include "driver/tdi/pending/PendingIrpObject.h"
#include "driver/tdi/tables/ObjectTable.h"

namespace zoclient {

using namespace kshim;

namespace {

TDI_CONNECTION_INFORMATION* connect_remote(IoStackLocation* location) {
    return tdiParameters<TDI_REQUEST_KERNEL_CONNECT>(location)->RequestConnectionInformation;
}

bool read_connect_remote(IoStackLocation* location, EndpointPair* remote) {
    const TDI_CONNECTION_INFORMATION* info = connect_remote(location);
    return info != nullptr &&
           read_ip_transport_address(info->RemoteAddress, info->RemoteAddressLength, remote);
}

// The address entry is null for UDP, where the connect's own file object has the only entry
// involved.
void accept_unasked(ObjectTableEntry* endpoint, ObjectTableEntry* address) {
    endpoint->decision = DECISION_ACCEPT;
    endpoint->checked_decision_ = 1;
    if (address != nullptr) {
        address->decision = DECISION_ACCEPT;
        address->checked_decision_ = 1;
    }
}

// Under the lock.
void connect_under_lock(IrpHandling* handling, const EndpointPair& remote) {
    DriverGlobals* globals = handling->globals;
    ObjectTableEntry* endpoint = ot_find_fileobj(globals, handling->stack->FileObject);
    if (endpoint == nullptr)
        return;
    ObjectTableEntry* address = nullptr;
    // A TCP connect needs two entries, the endpoint's and that of its associated address object.
    // If either is missing, the request passes on with its status unchanged and nothing is
    // recorded.
    if (endpoint->ipproto == PROTOCOL_TCP) {
        if (endpoint->address_object == nullptr)
            return;
        address = ot_find_fileobj(globals, endpoint->address_object);
        if (address == nullptr)
            return;
    } else if (endpoint->ipproto != PROTOCOL_UDP) {
        return;
    }
    // Tested before the entry is listed or its remote end-points are set, so an excepted connect
    // is accepted without being held.
    if (is_exception(globals, endpoint->local_shown.address, remote.address)) {
        endpoint->decision = DECISION_ACCEPT;
        endpoint->checked_decision_ = 1;
        return;
    }
    endpoint->direction_ = PROTOCOL_DIRECTION_OUTGOING;
    const NTSTATUS listed = add_to_outgoing_list(globals, endpoint);
    if (!NT_SUCCESS(listed)) {
        // A connect that cannot be listed takes the list's error as its status and is not held.
        handling->status_ = listed;
        return;
    }
    // Both start equal, and a redirect later changes just remote_wire. With port 443 asked and
    // port 9000 as the rewrite, shown keeps 443 and wire becomes 9000; tdi_send recognises
    // redirected UDP by that difference.
    endpoint->remote_shown = remote;
    endpoint->remote_wire = remote;
    if (globals->g_got_control == 0) {
        accept_unasked(endpoint, address);
        return;
    }
    hold_for_controller(handling, tdi_connect_continuing_irp, endpoint->ipproto, remote, endpoint);
}

// Under the lock: the answer of an accepted connect, stored on its entries. False when an entry
// is gone or its rules cannot be copied.
bool apply_connect_answer(DriverGlobals* globals, PendingIrpObject* pio) {
    // Looked up afresh, because the lock was not held while the request waited and the entry may
    // have been removed meanwhile.
    ObjectTableEntry* endpoint = ot_find_fileobj(globals, held_location(pio)->FileObject);
    if (endpoint == nullptr)
        return false;
    const bool tcp = pio->protocol_ == PROTOCOL_TCP;
    ObjectTableEntry* address = nullptr;
    if (tcp) {
        address = endpoint->address_object != nullptr ? ot_find_fileobj(globals, endpoint->address_object)
                                                      : nullptr;
        if (address == nullptr)
            return false;
    }
    const auto* rules = static_cast<const IPRangeRule*>(pio->valid_ip_list_);
    if (!NT_SUCCESS(replace_entry_rules(endpoint, rules, pio->valid_ip_list_size_)))
        return false;
    if (address != nullptr && !NT_SUCCESS(replace_entry_rules(address, rules, pio->valid_ip_list_size_)))
        return false;
    // Set only after the rule copies have succeeded, so a failed copy does not mark the connect as
    // accepted.
    endpoint->decision = DECISION_ACCEPT;
    endpoint->direction_ = PROTOCOL_DIRECTION_OUTGOING;
    endpoint->checked_decision_ = 1;
    if (address != nullptr) {
        address->decision = DECISION_ACCEPT;
        address->direction_ = PROTOCOL_DIRECTION_OUTGOING;
    }
    if (pio->has_remote_rewrite())
        endpoint->remote_wire = {pio->remote_rewrite_address, pio->remote_rewrite_port};
    // Changes the shown local end-point and leaves local_wire alone; tdi_query_information
    // compares the two to decide whether an answer needs correcting. The TCP test also guarantees
    // that address is not null.
    if (tcp && pio->has_local_rewrite()) {
        const EndpointPair local{pio->local_rewrite_address, pio->local_rewrite_port};
        endpoint->local_shown = local;
        address->local_shown = local;
    }
    return true;
}

void finish_connect(DriverGlobals* globals, ObjectHolder* holder, NTSTATUS status) {
    // The pending object is reached through the holder, so the request is resumed before the
    // holder is released. Callers must not use either afterwards.
    resume_held_request(globals, static_cast<PendingIrpObject*>(holder->object_), status);
    releasePendingIrpHolder(globals, holder);
}

} // namespace

NTSTATUS tdi_connect(IrpHandling& handling) {
    EndpointPair remote;
    if (!read_connect_remote(handling.stack, &remote))
        return handling.status_;
    acquire_global_lock(handling.globals);
    connect_under_lock(&handling, remote);
    release_global_lock(handling.globals);
    return handling.status_;
}

void tdi_connect_continuing_irp(DriverGlobals* globals, ObjectHolder* holder) {
    auto* pio = static_cast<PendingIrpObject*>(holder->object_);
    // A cancelled request is refused even if the controller accepted it. The caller gets the
    // status of a remote that does not listen.
    if ((pio->status_ & PIO_STATUS_CANCELED) != 0 || pio->decision != DECISION_ACCEPT) {
        finish_connect(globals, holder, STATUS_REMOTE_NOT_LISTENING);
        return;
    }
    const bool redirected = pio->has_remote_rewrite();
    RedirectHeaderSend* header = nullptr;
    // UDP gets no header here; tdi_send chains one to the datagrams instead.
    if (redirected && pio->protocol_ == PROTOCOL_TCP) {
        uint8_t protocol = 0;
        Device* lower = get_original_devobj(globals, pio->device, &protocol);
        header = lower != nullptr
                     ? prepare_redirect_header(lower, held_location(pio)->FileObject,
                                               {pio->remote_address, pio->remote_port}, pio->process_id)
                     : nullptr;
        // Checked before the answer is applied, so running out of pool leaves the entries as they
        // were. A lower device that cannot be found ends here too.
        if (header == nullptr) {
            finish_connect(globals, holder, STATUS_INSUFFICIENT_RESOURCES);
            return;
        }
    }
    acquire_global_lock(globals);
    const bool applied = apply_connect_answer(globals, pio);
    release_global_lock(globals);
    if (!applied) {
        // The block has not been handed to a completion routine yet, so it must be freed here.
        if (header != nullptr)
            discard_redirect_header(header);
        finish_connect(globals, holder, STATUS_REMOTE_NOT_LISTENING);
        return;
    }
    if (redirected) {
        // The request's own address is overwritten in place, and only once the entries have taken
        // the answer. The information is present because tdi_connect read this address before the
        // request was held.
        TDI_CONNECTION_INFORMATION* info = connect_remote(held_location(pio));
        write_ip_transport_address(info->RemoteAddress,
                                   {pio->remote_rewrite_address, pio->remote_rewrite_port});
    }
    if (header != nullptr)
        resume_held_request(globals, pio, STATUS_SUCCESS, tdi_connect_complete, header);
    else
        resume_held_request(globals, pio, STATUS_SUCCESS);
    releasePendingIrpHolder(globals, holder);
}

NTSTATUS tdi_connect_complete(Device*, Irp* irp, void* context) {
    auto* header = static_cast<RedirectHeaderSend*>(context);
    // Must come before the header is sent: from then on the connect may be completed by the
    // header's completion routine and no longer be ours to touch.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    if (!NT_SUCCESS(irp->IoStatus.Status)) {
        discard_redirect_header(header);
        return STATUS_SUCCESS;
    }
    send_redirect_header(header, irp);
    // Stops the connect's completion here; redirect_header_send_complete takes it up again with
    // IoCompleteRequest.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace zoclient
