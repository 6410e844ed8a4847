#include "driver/tdi/inbound/DatagramWrappers.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/tdi/TdiEvents.h"
#include "driver/tdi/address/IpTransportAddress.h"
#include "driver/tdi/inbound/InternalReceiveDatagram.h"
#include "driver/tdi/inbound/SlotCall.h"

namespace zoclient {

using namespace kshim;

namespace {

// A source copy stays alive until the client's call has returned.
template <class Handler, class Call>
NTSTATUS wrap_datagram(void* context, LONG sourceAddressLength, void* sourceAddress, Call call) {
    void* source = sourceAddress;
    bool copied = false;
    const NTSTATUS status = call_through_slot<Handler>(
        context, STATUS_DATA_NOT_ACCEPTED,
        [&](EventHandlerSlot* slot) {
            return internal_receive_datagram(slot, sourceAddressLength, sourceAddress, &source, &copied);
        },
        [&](Handler handler, void* handlerContext) { return call(handler, handlerContext, source); },
        [](NTSTATUS) {});
    if (copied)
        free_ip_transport_address(source);
    return status;
}

} // namespace

NTSTATUS tdi_event_receive_datagram(void* slot, LONG sourceAddressLength, void* sourceAddress,
                                    LONG optionsLength, void* options, ULONG receiveDatagramFlags,
                                    ULONG bytesIndicated, ULONG bytesAvailable, ULONG* bytesTaken, void* tsdu,
                                    Irp** ioRequestPacket) {
    const NTSTATUS status = wrap_datagram<PTDI_IND_RECEIVE_DATAGRAM>(
        slot, sourceAddressLength, sourceAddress,
        [&](PTDI_IND_RECEIVE_DATAGRAM handler, void* handlerContext, void* source) {
            return handler(handlerContext, sourceAddressLength, source, optionsLength, options,
                           receiveDatagramFlags, bytesIndicated, bytesAvailable, bytesTaken, tsdu,
                           ioRequestPacket);
        });
    if (status == STATUS_DATA_NOT_ACCEPTED && bytesTaken != nullptr)
        *bytesTaken = 0;
    return status;
}

NTSTATUS tdi_event_chained_receive_datagram(void* slot, LONG sourceAddressLength, void* sourceAddress,
                                            LONG optionsLength, void* options, ULONG receiveDatagramFlags,
                                            ULONG receiveDatagramLength, ULONG startingOffset, MDL* tsdu,
                                            void* tsduDescriptor) {
    return wrap_datagram<PTDI_IND_CHAINED_RECEIVE_DATAGRAM>(
        slot, sourceAddressLength, sourceAddress,
        [&](PTDI_IND_CHAINED_RECEIVE_DATAGRAM handler, void* handlerContext, void* source) {
            return handler(handlerContext, sourceAddressLength, source, optionsLength, options,
                           receiveDatagramFlags, receiveDatagramLength, startingOffset, tsdu, tsduDescriptor);
        });
}

} // namespace zoclient
