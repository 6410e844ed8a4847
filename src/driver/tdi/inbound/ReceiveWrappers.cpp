/*
 * Stands between the transport and the client's TCP receive handlers, for normal and expedited
 * data in plain and chained form. The entry points pass their arguments to one of two helpers,
 * chosen by signature, and both end in wrap_receive. That pairs the client's call with the check
 * by internal_recieve and with STATUS_DATA_NOT_ACCEPTED as the refusal. Normal and expedited data
 * are treated alike.
 */
#include "driver/tdi/inbound/ReceiveWrappers.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/tdi/TdiEvents.h"
#include "driver/tdi/inbound/InternalRecieve.h"
#include "driver/tdi/inbound/SlotCall.h"

namespace zoclient {

using namespace kshim;

namespace {

// Handler is named by the caller and sets the type of the client's function; Call is deduced from
// the lambda. The final empty lambda ignores the status it is given, as a receive needs no
// follow-up.
template <class Handler, class Call>
NTSTATUS wrap_receive(void* context, CONNECTION_CONTEXT connectionContext, Call call) {
    return call_through_slot<Handler>(
        context, STATUS_DATA_NOT_ACCEPTED,
        [connectionContext](EventHandlerSlot* slot) { return internal_recieve(slot, connectionContext); },
        call, [](NTSTATUS) {});
}

NTSTATUS wrap_indication(void* slot, CONNECTION_CONTEXT connectionContext, ULONG receiveFlags,
                         ULONG bytesIndicated, ULONG bytesAvailable, ULONG* bytesTaken, void* tsdu,
                         Irp** ioRequestPacket) {
    // The lambda captures by reference, so it has to run before this function returns.
    const NTSTATUS status = wrap_receive<PTDI_IND_RECEIVE>(
        slot, connectionContext, [&](PTDI_IND_RECEIVE handler, void* handlerContext) {
            // The client gets the context it registered, not the slot, which is the context only
            // the transport's side uses.
            return handler(handlerContext, connectionContext, receiveFlags, bytesIndicated, bytesAvailable,
                           bytesTaken, tsdu, ioRequestPacket);
        });
    // After a refusal the client's handler may not have run and set the count, so the transport is
    // told that no bytes were consumed. The same holds when the client itself returns this status.
    if (status == STATUS_DATA_NOT_ACCEPTED && bytesTaken != nullptr)
        *bytesTaken = 0;
    return status;
}

NTSTATUS wrap_chained(void* slot, CONNECTION_CONTEXT connectionContext, ULONG receiveFlags,
                      ULONG receiveLength, ULONG startingOffset, MDL* tsdu, void* tsduDescriptor) {
    // There is no byte count to reset here. The client's status goes back unchanged, since
    // STATUS_PENDING tells the transport that the client keeps the MDL chain until it returns the
    // descriptor.
    return wrap_receive<PTDI_IND_CHAINED_RECEIVE>(
        slot, connectionContext, [&](PTDI_IND_CHAINED_RECEIVE handler, void* handlerContext) {
            return handler(handlerContext, connectionContext, receiveFlags, receiveLength, startingOffset,
                           tsdu, tsduDescriptor);
        });
}

} // namespace

// The parameters must match PTDI_IND_RECEIVE exactly: the function is handed out as void* by the
// wrapper table, so the compiler cannot catch a mismatch.
NTSTATUS tdi_event_receive(void* slot, CONNECTION_CONTEXT connectionContext, ULONG receiveFlags,
                           ULONG bytesIndicated, ULONG bytesAvailable, ULONG* bytesTaken, void* tsdu,
                           Irp** ioRequestPacket) {
    return wrap_indication(slot, connectionContext, receiveFlags, bytesIndicated, bytesAvailable, bytesTaken,
                           tsdu, ioRequestPacket);
}

// Expedited data goes through the same check, so it can be what triggers the one-time judgement of
// an incoming connection.
NTSTATUS tdi_event_receive_expedited(void* slot, CONNECTION_CONTEXT connectionContext, ULONG receiveFlags,
                                     ULONG bytesIndicated, ULONG bytesAvailable, ULONG* bytesTaken,
                                     void* tsdu, Irp** ioRequestPacket) {
    return wrap_indication(slot, connectionContext, receiveFlags, bytesIndicated, bytesAvailable, bytesTaken,
                           tsdu, ioRequestPacket);
}

// Has the signature of PTDI_IND_CHAINED_RECEIVE, with an MDL chain and a descriptor in place of a
// buffer and a request pointer, and so needs the other helper.
NTSTATUS tdi_event_chained_receive(void* slot, CONNECTION_CONTEXT connectionContext, ULONG receiveFlags,
                                   ULONG receiveLength, ULONG startingOffset, MDL* tsdu,
                                   void* tsduDescriptor) {
    return wrap_chained(slot, connectionContext, receiveFlags, receiveLength, startingOffset, tsdu,
                        tsduDescriptor);
}

NTSTATUS tdi_event_chained_receive_expedited(void* slot, CONNECTION_CONTEXT connectionContext,
                                             ULONG receiveFlags, ULONG receiveLength, ULONG startingOffset,
                                             MDL* tsdu, void* tsduDescriptor) {
    return wrap_chained(slot, connectionContext, receiveFlags, receiveLength, startingOffset, tsdu,
                        tsduDescriptor);
}

} // namespace zoclient
