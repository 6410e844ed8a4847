/*
 * Answers the I/O requests that reach the transport devices. Creates and cleanups add and remove
 * entries in the object table, while internal device controls go through request, which passes
 * connects, sends, disconnects and datagrams to the relay registered for the protocol and leaves
 * the rest to objectRequest. In the other direction, a relay reports arrived bytes through
 * indicateReceive, which goes from the endpoint to its address object and on to the handler
 * registered there. One mutex guards the table and the relay pointers; it is not recursive, so it
 * is released before a relay or an event handler is called.
 */
#include "driver/zoclientd/transport/LowerTransport.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/io/Mdl.h"
#include "driver/kshim/object/ObjectFunctions.h"
#include "driver/kshim/tdi/FileFullEaInformation.h"
#include "driver/kshim/tdi/TdiCreateAttribute.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "driver/zoclientd/transport/TransportAddressRecord.h"

#include <cstring>

namespace zoclientd {

using namespace kshim;

// One open file object of a transport.
struct LowerTransport::Object {
    // Fixed by the attribute given at create: none makes a Control, a transport address an
    // Address, a connection context an Endpoint. The requests in objectRequest check it before
    // they use the fields that belong to one kind.
    enum class Kind { Control, Address, Endpoint };
    Kind kind = Kind::Control;
    uint8_t protocol = 6;
    platform::Ipv4Endpoint local;              // an address object's end-point
    CONNECTION_CONTEXT context = nullptr;      // an endpoint's
    // The reference is dropped at disassociation, at the endpoint's cleanup or in the destructor,
    // whichever comes first; null means not associated.
    FileObject* address = nullptr;             // an endpoint's address object, referenced
    void* handlers[TDI_EVENT_TYPE_COUNT] = {}; // an address object's
    void* contexts[TDI_EVENT_TYPE_COUNT] = {};
};

namespace {

// The status is returned from the argument, not read back from the request, because the request
// may already be freed once IoCompleteRequest has run.
NTSTATUS completeWith(Irp* irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

std::optional<platform::Ipv4Endpoint> remoteOf(const TDI_CONNECTION_INFORMATION* information) {
    if (information == nullptr)
        return std::nullopt;
    return readTransportAddressRecord(information->RemoteAddress, information->RemoteAddressLength);
}

// An address query's answer, TDI_ADDRESS_INFO with one IP address, into the request's chain.
NTSTATUS answerAddress(Irp* irp, const platform::Ipv4Endpoint& local) {
    // The four bytes before the address record stay zero; the record is copied in right behind
    // them.
    uint8_t info[4 + TRANSPORT_ADDRESS_RECORD_SIZE] = {};
    const auto record = transportAddressRecord(local);
    std::memcpy(info + 4, record.data(), record.size());
    // A chain too short for the whole answer is refused before anything is written, so the
    // requester never gets a truncated address.
    if (mdlChainLength(irp->MdlAddress) < sizeof info)
        return STATUS_INVALID_PARAMETER;
    irp->IoStatus.Information = scatterIntoMdlChain(irp->MdlAddress, info, sizeof info);
    return STATUS_SUCCESS;
}

} // namespace

LowerTransport::LowerTransport()
    : devices("\\Driver\\Tcpip", [this](Device* device, Irp* irp) { return dispatch(device, irp); }) {}

LowerTransport::~LowerTransport() {
    // Endpoints that never got a cleanup still hold their address objects, so those references are
    // released here.
    for (auto& [file, object] : objects)
        if (object->address != nullptr)
            ObDereferenceObject(object->address);
}

void LowerTransport::serve(uint8_t protocol, TransportRequests* requests) {
    std::lock_guard<std::mutex> lock(mutex);
    (protocol == 6 ? tcp : udp) = requests;
}

// Protocols other than 6 and 17 get null, as does one whose relay is not registered. The pointer
// is copied under the lock and used after it, so a relay can call back into eventHandler or
// contextOf without deadlock.
TransportRequests* LowerTransport::servedFor(uint8_t protocol) {
    std::lock_guard<std::mutex> lock(mutex);
    return protocol == 6 ? tcp : protocol == 17 ? udp : nullptr;
}

NTSTATUS LowerTransport::dispatch(Device* device, Irp* irp) {
    IoStackLocation* stack = IoGetCurrentIrpStackLocation(irp);
    const uint8_t protocol = devices.protocolOf(device);
    // Cleared first, so that a request whose handling sets no count completes with zero instead of
    // a leftover value.
    irp->IoStatus.Information = 0;
    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
        return completeWith(irp, create(protocol, irp, stack), 0);
    case IRP_MJ_CLEANUP:
        cleanup(stack->FileObject);
        return completeWith(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_INTERNAL_DEVICE_CONTROL: {
        const NTSTATUS status = request(protocol, irp, stack);
        // A pending request now belongs to the relay, which completes it later; completing it here
        // too would complete it twice. Any other status is completed here, keeping the Information
        // that the handling stored, such as the length written by answerAddress.
        return status == STATUS_PENDING ? status : completeWith(irp, status, irp->IoStatus.Information);
    }
    // Nothing is left to do, since the table entry already went at cleanup.
    case IRP_MJ_CLOSE:
        return completeWith(irp, STATUS_SUCCESS, 0);
    default:
        return completeWith(irp, ::STATUS_NOT_SUPPORTED, 0);
    }
}

// The entry is stored only after the attribute has been accepted, so a refused create leaves
// nothing in the table.
NTSTATUS LowerTransport::create(uint8_t protocol, Irp* irp, IoStackLocation* stack) {
    auto object = std::make_unique<Object>();
    object->protocol = protocol;
    const TdiCreateAttribute attribute = readTdiCreateAttribute(irp, stack);
    if (attribute.present) {
        if (!attribute.valid)
            return STATUS_INVALID_PARAMETER;
        if (attribute.name == TdiTransportAddress) {
            const auto local =
                readTransportAddressRecord(attribute.value, static_cast<LONG>(attribute.valueLength));
            if (!local)
                return ::STATUS_INVALID_ADDRESS;
            object->kind = Object::Kind::Address;
            object->local = *local;
        } else if (attribute.name == TdiConnectionContext &&
                   attribute.valueLength >= sizeof(CONNECTION_CONTEXT)) {
            object->kind = Object::Kind::Endpoint;
            // Copied bytewise because the attribute's value is raw bytes with no promised
            // alignment for a pointer.
            std::memcpy(&object->context, attribute.value, sizeof(CONNECTION_CONTEXT));
        } else {
            return STATUS_INVALID_PARAMETER;
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    objects[stack->FileObject] = std::move(object);
    return STATUS_SUCCESS;
}

void LowerTransport::cleanup(FileObject* file) {
    // The address is taken out under the lock and dereferenced after it, so whatever the release
    // sets off runs without this mutex held.
    FileObject* address = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = objects.find(file);
        if (found == objects.end())
            return;
        address = found->second->address;
        objects.erase(found);
    }
    if (address != nullptr)
        ObDereferenceObject(address);
}

NTSTATUS LowerTransport::request(uint8_t protocol, Irp* irp, IoStackLocation* stack) {
    FileObject* file = stack->FileObject;
    switch (stack->MinorFunction) {
    case TDI_CONNECT: {
        TransportRequests* served = servedFor(protocol);
        const auto remote =
            remoteOf(tdiParameters<TDI_REQUEST_KERNEL_CONNECT>(stack)->RequestConnectionInformation);
        // Tested before the address, so an unserved protocol gives STATUS_NOT_SUPPORTED even when
        // the remote address is unreadable too.
        if (served == nullptr)
            return ::STATUS_NOT_SUPPORTED;
        return remote ? served->connect(file, irp, *remote) : ::STATUS_INVALID_ADDRESS;
    }
    case TDI_SEND: {
        TransportRequests* served = servedFor(protocol);
        return served == nullptr
                   ? ::STATUS_NOT_SUPPORTED
                   : served->send(file, irp, tdiParameters<TDI_REQUEST_KERNEL_SEND>(stack)->SendLength);
    }
    case TDI_DISCONNECT: {
        TransportRequests* served = servedFor(protocol);
        // Without a relay there is no connection to end, so the disconnect succeeds, unlike a
        // connect or send.
        return served == nullptr ? STATUS_SUCCESS : served->disconnect(file, irp);
    }
    case TDI_SEND_DATAGRAM: {
        TransportRequests* served = servedFor(protocol);
        auto* parameters = tdiParameters<TDI_REQUEST_KERNEL_SENDDG>(stack);
        const auto to = remoteOf(parameters->SendDatagramInformation);
        if (served == nullptr)
            return ::STATUS_NOT_SUPPORTED;
        // A send the core held for its controller may be let go after its address object closed:
        // the relay would make a socket for it that nothing ever closes.
        if (!holds(file))
            return ::STATUS_INVALID_HANDLE;
        return to ? served->sendDatagram(file, irp, *to, parameters->SendLength) : ::STATUS_INVALID_ADDRESS;
    }
    default:
        return objectRequest(irp, stack);
    }
}

// The requests about the objects themselves, answered from what is kept here.
NTSTATUS LowerTransport::objectRequest(Irp* irp, IoStackLocation* stack) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = objects.find(stack->FileObject);
    if (found == objects.end())
        return STATUS_INVALID_HANDLE;
    Object& object = *found->second;
    switch (stack->MinorFunction) {
    case TDI_ASSOCIATE_ADDRESS: {
        // An endpoint takes one address at a time: a second association fails until the first is
        // undone, which also keeps the stored reference from being overwritten and lost.
        if (object.kind != Object::Kind::Endpoint || object.address != nullptr)
            return STATUS_INVALID_PARAMETER;
        FileObject* address = nullptr;
        // The handle is resolved in the table in force for the call, which SocketLayer::issue sets
        // to that of the requesting process. Success adds a reference that must be either kept or
        // dropped below.
        const NTSTATUS status =
            ObReferenceObjectByHandle(tdiParameters<TDI_REQUEST_KERNEL_ASSOCIATE>(stack)->AddressHandle,
                                      FILE_ANY_ACCESS, IoFileObjectType, KernelMode, &address, nullptr);
        if (!NT_SUCCESS(status))
            return status;
        // A valid handle is not enough: the file must be an address object still in this table and
        // of the endpoint's own protocol, so a TCP endpoint cannot take a UDP address.
        auto target = objects.find(address);
        if (target == objects.end() || target->second->kind != Object::Kind::Address ||
            target->second->protocol != object.protocol) {
            ObDereferenceObject(address);
            return STATUS_INVALID_PARAMETER;
        }
        object.address = address;
        return STATUS_SUCCESS;
    }
    case TDI_DISASSOCIATE_ADDRESS:
        // Disassociating an endpoint that has no address also succeeds.
        if (object.address != nullptr)
            ObDereferenceObject(object.address);
        object.address = nullptr;
        return STATUS_SUCCESS;
    case TDI_SET_EVENT_HANDLER: {
        // EventType indexes the two arrays directly, so it must lie from 0 to TDI_EVENT_TYPE_COUNT
        // - 1. Setting a null handler has the same effect as never registering one.
        auto* event = tdiParameters<TDI_REQUEST_KERNEL_SET_EVENT>(stack);
        if (object.kind != Object::Kind::Address || event->EventType < 0 ||
            event->EventType >= TDI_EVENT_TYPE_COUNT)
            return STATUS_INVALID_PARAMETER;
        object.handlers[event->EventType] = event->EventHandler;
        object.contexts[event->EventType] = event->EventContext;
        return STATUS_SUCCESS;
    }
    case TDI_QUERY_INFORMATION: {
        if (tdiParameters<TDI_REQUEST_KERNEL_QUERY_INFORMATION>(stack)->QueryType != TDI_QUERY_ADDRESS_INFO)
            return STATUS_NOT_IMPLEMENTED;
        const Object* address = &object;
        // An endpoint answers with its address object's end-point. If it has none, or that object
        // was already cleaned up, the look-up fails and the query ends in
        // STATUS_INVALID_CONNECTION, as it does for a Control object.
        if (object.kind == Object::Kind::Endpoint) {
            auto owner = objects.find(object.address);
            address = owner == objects.end() ? nullptr : owner->second.get();
        }
        if (address == nullptr || address->kind != Object::Kind::Address)
            return ::STATUS_INVALID_CONNECTION;
        return answerAddress(irp, address->local);
    }
    default:
        return ::STATUS_NOT_SUPPORTED;
    }
}

// The context is written only when the object is found and the type is in range, so callers should
// initialise it. It may be written even when the returned handler is null.
void* LowerTransport::eventHandler(FileObject* address, LONG type, void** context) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = objects.find(address);
    if (found == objects.end() || type < 0 || type >= TDI_EVENT_TYPE_COUNT)
        return nullptr;
    *context = found->second->contexts[type];
    return found->second->handlers[type];
}

// Null stands both for an unknown endpoint and for an object created without a context.
CONNECTION_CONTEXT LowerTransport::contextOf(FileObject* endpoint) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = objects.find(endpoint);
    return found == objects.end() ? nullptr : found->second->context;
}

NTSTATUS LowerTransport::indicateReceive(FileObject* endpoint, ULONG length) {
    FileObject* address = nullptr;
    CONNECTION_CONTEXT connection = nullptr;
    {
        // This block must close before eventHandler is called, because that takes the same mutex.
        std::lock_guard<std::mutex> lock(mutex);
        auto found = objects.find(endpoint);
        if (found == objects.end())
            return ::STATUS_DATA_NOT_ACCEPTED;
        address = found->second->address;
        connection = found->second->context;
    }
    void* context = nullptr;
    // An endpoint without an address passes null here, finds no entry and so gets no handler.
    auto handler = reinterpret_cast<PTDI_IND_RECEIVE>(eventHandler(address, TDI_EVENT_RECEIVE, &context));
    if (handler == nullptr)
        return ::STATUS_DATA_NOT_ACCEPTED;
    ULONG taken = 0;
    Irp* more = nullptr;
    // The relay moves the bytes itself (kernel to kernel); the handlers decide on the connection,
    // so they are shown the count and no copy.
    return handler(context, connection, 0, length, length, &taken, nullptr, &more);
}

// True from a successful create until cleanup, even if references keep the file object itself
// alive longer.
bool LowerTransport::holds(FileObject* file) {
    std::lock_guard<std::mutex> lock(mutex);
    return objects.count(file) != 0;
}

// Counts every kind of object, Control ones included.
size_t LowerTransport::objectCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return objects.size();
}

} // namespace zoclientd
