/*
 * Holds an outgoing datagram until the controller has decided on it, then sends, redirects or
 * drops it. The first half reads the destination and, under the global lock, gives it to
 * hold_for_controller together with the continuation. The second half is that continuation: it
 * reads the answer from the PendingIrpObject, puts the redirect header in front if there is a
 * remote rewrite, resumes the request and releases its holder.
 */
#include "driver/tdi/outbound/TdiSendDatagram.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "driver/tdi/address/IpTransportAddress.h"
#include "driver/tdi/control/ExceptionRanges.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/core/IrpHandling.h"
#include "driver/tdi/lists/ObjectHolder.h"
#include "driver/tdi/outbound/ChainedHeader.h"
#include "driver/tdi/outbound/HoldRequest.h"
#include "driver/tdi/outbound/RedirectHeaderBytes.h"
#include "driver/tdi/pending/PendingIrpObject.h"
#include "driver/tdi/tables/ObjectTable.h"

namespace zoclient {

using namespace kshim;

namespace {

// Datagrams this long or longer are never held.
constexpr ULONG LARGEST_HELD_DATAGRAM = 65535;
// The local address a datagram's exception is checked with.
constexpr uint32_t DATAGRAM_EXCEPTION_LOCAL = 0x7F000001;

TDI_REQUEST_KERNEL_SENDDG* datagram_parameters(IoStackLocation* location) {
    return tdiParameters<TDI_REQUEST_KERNEL_SENDDG>(location);
}

// False when the request carries no destination information; that test comes first because the
// call after it reads through the pointer.
bool read_destination(IoStackLocation* location, EndpointPair* destination) {
    const TDI_CONNECTION_INFORMATION* info = datagram_parameters(location)->SendDatagramInformation;
    return info != nullptr &&
           read_ip_transport_address(info->RemoteAddress, info->RemoteAddressLength, destination);
}

// Under the lock.
void send_datagram_under_lock(IrpHandling* handling, const EndpointPair& destination) {
    DriverGlobals* globals = handling->globals;
    // With no controller recorded there is nobody to answer, so the request is not held and its
    // status stays as it was.
    if (globals->g_got_control == 0)
        return;
    ObjectTableEntry* entry = ot_find_fileobj(globals, handling->stack->FileObject);
    // An address object without a table entry is not held, nor is a datagram to an excepted
    // destination. The check uses a fixed local address, not the one the object is bound to.
    if (entry == nullptr || is_exception(globals, DATAGRAM_EXCEPTION_LOCAL, destination.address))
        return;
    hold_for_controller(handling, tdi_send_datagram_continuing_irp, PROTOCOL_UDP, destination, entry);
}

// Chains the header and turns the datagram to the rewrite; the status to resume it with.
NTSTATUS redirect_datagram(PendingIrpObject* pio, ChainedHeader** chained) {
    IoStackLocation* location = held_location(pio);
    EndpointPair destination;
    if (!read_destination(location, &destination))
        return STATUS_SUCCESS;
    uint8_t header[RedirectHeader::SIZE];
    // Built before the address is overwritten below, since the header has to carry the destination
    // the application asked for.
    build_redirect_header(destination, pio->process_id, {pio->local_address, pio->local_port}, header);
    TDI_REQUEST_KERNEL_SENDDG* send = datagram_parameters(location);
    *chained = chain_redirect_header(pio->irp, &send->SendLength, header);
    // A failure here leaves the application's destination intact, because the rewrite comes after
    // the header is in place.
    if (*chained == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    write_ip_transport_address(send->SendDatagramInformation->RemoteAddress,
                               {pio->remote_rewrite_address, pio->remote_rewrite_port});
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS tdi_send_datagram(IrpHandling& handling) {
    EndpointPair destination;
    if (datagram_parameters(handling.stack)->SendLength > LARGEST_HELD_DATAGRAM ||
        !read_destination(handling.stack, &destination))
        return handling.status_;
    acquire_global_lock(handling.globals);
    send_datagram_under_lock(&handling, destination);
    release_global_lock(handling.globals);
    return handling.status_;
}

void tdi_send_datagram_continuing_irp(DriverGlobals* globals, ObjectHolder* holder) {
    auto* pio = static_cast<PendingIrpObject*>(holder->object_);
    NTSTATUS status = STATUS_SUCCESS;
    ChainedHeader* chained = nullptr;
    // A request given up without an answer is dropped in the same way as a refused one.
    if ((pio->status_ & PIO_STATUS_CANCELED) != 0 || pio->decision != DECISION_ACCEPT) {
        // Dropped as the network would drop it: no byte of it was sent.
        pio->irp->IoStatus.Information = 0;
        status = IRP_HANDLING_COMPLETE_AS_IS;
    } else if (pio->has_remote_rewrite()) {
        status = redirect_datagram(pio, &chained);
    }
    if (chained != nullptr)
        resume_held_request(globals, pio, status, tdi_send_datagram_complete, chained);
    else
        resume_held_request(globals, pio, status);
    // Comes last because it may free pio, which the resume still needs, and runs without the lock
    // because the release may take it.
    releasePendingIrpHolder(globals, holder);
}

} // namespace zoclient
