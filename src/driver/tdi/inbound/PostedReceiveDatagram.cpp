/*
 * Takes a posted receive-datagram request through three stages. The first queues the IRP for the
 * controller, the second runs once it is answered or cancelled and sends it down with the answer's
 * rules, and the third judges the datagram that filled it. The holder carries the state between
 * them and is released in the second stage if the request ends there, otherwise in the third. The
 * lock covers table and list work but is dropped before an IRP is completed or forwarded.
 */
#include "driver/tdi/inbound/PostedReceiveDatagram.h"

#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "driver/tdi/address/IpTransportAddress.h"
#include "driver/tdi/control/ExceptionRanges.h"
#include "driver/tdi/core/DriverAssert.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/inbound/HeldRequests.h"
#include "driver/tdi/inbound/IncomingUdpMappings.h"
#include "driver/tdi/inbound/IpRangeRules.h"
#include "driver/tdi/tables/ObjectTable.h"

namespace zoclient {

using namespace kshim;

namespace {

// Each stage looks the entry up anew from the IRP, because a pointer kept while the request waits
// could outlive the address object.
ObjectTableEntry* entry_of(DriverGlobals* globals, Irp* irp) {
    return ot_find_fileobj(globals, IoGetCurrentIrpStackLocation(irp)->FileObject);
}

// Under the lock: whether the datagram that arrived may reach the application; a tunnel's
// datagram has its source rewritten in place to the original sender.
bool datagram_accepted(DriverGlobals* globals, Irp* irp) {
    const auto* request = tdiParameters<TDI_REQUEST_KERNEL_RECEIVEDG>(IoGetCurrentIrpStackLocation(irp));
    TDI_CONNECTION_INFORMATION* returned = request->ReturnDatagramInformation;
    EndpointPair source;
    if (returned == nullptr ||
        !read_ip_transport_address(returned->RemoteAddress, returned->RemoteAddressLength, &source)) {
        DASSERT(globals, returned != NULL && returned->RemoteAddress != NULL);
        return true;
    }
    if (const AddressMapping* mapping = find_incoming_udp_mapping(globals, source)) {
        // Only the port and address bytes change, so the rewritten address still fits the
        // request's own buffer and needs no copy.
        write_ip_transport_address(returned->RemoteAddress, original_sender(*mapping));
        return true;
    }
    if (is_exception(globals, source.address, LOOPBACK_ADDRESS))
        return true;
    ObjectTableEntry* entry = entry_of(globals, irp);
    if (entry == nullptr || entry->valid_ip_list_ == nullptr)
        return true;
    // Replaces the entry's decision with the verdict on this one datagram.
    return apply_ip_range_rules(entry, source.address);
}

} // namespace

NTSTATUS tdi_receive_datagram(IrpHandling& handling) {
    if (handling.protocol_ != PROTOCOL_UDP && handling.protocol_ != PROTOCOL_RAW_IP)
        return handling.status_;
    DriverGlobals* globals = handling.globals;
    acquire_global_lock(globals);
    ObjectTableEntry* entry = ot_find_fileobj(globals, handling.stack->FileObject);
    // The controller's own requests are not held, since it would be waiting for its own answer.
    if (globals->g_got_control != 0 && PsGetCurrentProcessId() != globals->g_got_control &&
        entry != nullptr) {
        entry->direction_ = PROTOCOL_DIRECTION_INCOMING;
        if (NT_SUCCESS(
                link_entry_to_list(globals->incoming_udp_list, entry, OTE_ADDED_TO_INCOMING_UDP_LIST))) {
            // The continuation is stored with the request. Raw IP sockets are asked about as
            // PROTOCOL_UDP too.
            const NTSTATUS held = hold_request(
                &handling, {handling.irps_, handling.device, tdi_receive_datagram_continuing_irp,
                            PROTOCOL_UDP, PROTOCOL_DIRECTION_INCOMING, 0, 0, entry->local_shown.address,
                            entry->local_shown.port, entry->process_id});
            // On failure nothing was queued, so the error becomes the request's result. On success
            // the status stays as it was and handling.pending tells that the IRP is held.
            if (!NT_SUCCESS(held))
                handling.status_ = held;
        }
    }
    release_global_lock(globals);
    return handling.status_;
}

void tdi_receive_datagram_continuing_irp(DriverGlobals* globals, ObjectHolder* holder) {
    auto* pio = static_cast<PendingIrpObject*>(holder->object_);
    ObjectTableEntry* entry = nullptr;
    // A cancelled request leaves entry null and so takes the same exit as one whose address object
    // is gone.
    if ((pio->status_ & PIO_STATUS_CANCELED) == 0) {
        acquire_global_lock(globals);
        entry = entry_of(globals, pio->irp);
        if (entry != nullptr) {
            entry->decision = pio->decision;
            adopt_answer_rules(entry, pio);
        }
        release_global_lock(globals);
    }
    if (entry == nullptr) {
        // Completed before the release, because the IRP is reached through pio, which belongs to
        // the holder.
        complete_held_request(pio, STATUS_INVALID_ADDRESS);
        releasePendingIrpHolder(globals, holder);
        return;
    }
    // The holder goes along as completion context and may already be released when this call
    // returns, so nothing may touch it or pio afterwards.
    forward_held_request(pio, tdi_receive_datagram_complete, holder);
}

NTSTATUS tdi_receive_datagram_complete(Device*, Irp* irp, void* context) {
    auto* holder = static_cast<ObjectHolder*>(context);
    auto* pio = static_cast<PendingIrpObject*>(holder->object_);
    // Read now because pio must not be used once the holder is released.
    DriverGlobals* globals = pio->globals;
    // A failed receive brought no datagram to judge and keeps its own status.
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        acquire_global_lock(globals);
        const bool accepted = datagram_accepted(globals, irp);
        release_global_lock(globals);
        if (!accepted) {
            // The data is already in the request's buffer by now; refusing means failing the
            // status and reporting zero bytes.
            irp->IoStatus.Status = STATUS_INVALID_ADDRESS;
            irp->IoStatus.Information = 0;
        }
    }
    releasePendingIrpHolder(globals, holder);
    // A completion routine that lets completion go on must carry the pending mark up to its own
    // stack location, or the I/O manager would see a wrong pending state.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return STATUS_SUCCESS;
}

} // namespace zoclient
