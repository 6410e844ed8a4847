/*
 * Plays the application's side of inbound traffic: callbacks with the signatures of TDI events
 * that note what reaches them in the InboundClient passed as their context. A test registers the
 * pointer from handlerFor together with that client, and then looks at its peers, senders and
 * segment count. The connect callback answers as the client's connectResult says, while the others
 * report success. Nothing here takes a lock, so a client's records are written by whichever thread
 * indicates the traffic.
 */
#include "InboundClient.h"

#include "InboundDriver.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/tdi/TdiEvents.h"

namespace zoclient::test {

using namespace kshim;

namespace {

NTSTATUS clientConnect(void* context, LONG, void* remote, LONG, void*, LONG, void*,
                       CONNECTION_CONTEXT* connection, Irp** acceptIrp) {
    auto* client = static_cast<InboundClient*>(context);
    client->connectPeers.push_back(endpointOf(remote));
    // Only an accepting client fills in the outputs; with another result both stay as the caller
    // set them.
    if (client->connectResult == STATUS_MORE_PROCESSING_REQUIRED) {
        *connection = client->acceptContext;
        *acceptIrp = nullptr;
    }
    return client->connectResult;
}

// Reports the whole indicated part as taken, so 4 bytes indicated give 4 taken and no request is
// handed back for a remainder.
NTSTATUS clientReceive(void* context, CONNECTION_CONTEXT, ULONG, ULONG indicated, ULONG, ULONG* taken, void*,
                       Irp**) {
    ++static_cast<InboundClient*>(context)->segments;
    *taken = indicated;
    return STATUS_SUCCESS;
}

// A chained indication has no count to fill in; success tells the transport that the client is
// done with the buffers.
NTSTATUS clientChainedReceive(void* context, CONNECTION_CONTEXT, ULONG, ULONG, ULONG, MDL*, void*) {
    ++static_cast<InboundClient*>(context)->segments;
    return STATUS_SUCCESS;
}

NTSTATUS clientDatagram(void* context, LONG, void* source, LONG, void*, ULONG, ULONG indicated, ULONG,
                        ULONG* taken, void*, Irp**) {
    static_cast<InboundClient*>(context)->datagramSenders.push_back(endpointOf(source));
    *taken = indicated;
    return STATUS_SUCCESS;
}

NTSTATUS clientChainedDatagram(void* context, LONG, void* source, LONG, void*, ULONG, ULONG, ULONG, MDL*,
                               void*) {
    static_cast<InboundClient*>(context)->datagramSenders.push_back(endpointOf(source));
    return STATUS_SUCCESS;
}

// Does not touch its context, so it also works when registered with none.
NTSTATUS clientError(void*, NTSTATUS) {
    return STATUS_SUCCESS;
}

} // namespace

// The signature is lost in the void pointer, so whoever calls it must cast back to the prototype
// of the same event type.
void* InboundClient::handlerFor(LONG type) {
    switch (type) {
    case TDI_EVENT_CONNECT:
        return reinterpret_cast<void*>(clientConnect);
    case TDI_EVENT_RECEIVE:
    case TDI_EVENT_RECEIVE_EXPEDITED:
        return reinterpret_cast<void*>(clientReceive);
    case TDI_EVENT_CHAINED_RECEIVE:
    case TDI_EVENT_CHAINED_RECEIVE_EXPEDITED:
        return reinterpret_cast<void*>(clientChainedReceive);
    case TDI_EVENT_RECEIVE_DATAGRAM:
        return reinterpret_cast<void*>(clientDatagram);
    case TDI_EVENT_CHAINED_RECEIVE_DATAGRAM:
        return reinterpret_cast<void*>(clientChainedDatagram);
    default:
        return reinterpret_cast<void*>(clientError);
    }
}

} // namespace zoclient::test
