/*
 * Turns each transport operation into a request sent down a file object's device stack and reports
 * its result through a callback. The public operations allocate a Request and give issue a small
 * function that fills in the next stack location; issue enters the process's context, takes a file
 * reference and sends. Request::completion then frees the IRP, runs the callback and deletes the
 * Request. That can happen before the send returns, so nothing may touch a Request afterwards.
 */
#include "driver/zoclientd/transport/SocketLayer.h"

#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/io/Mdl.h"
#include "driver/kshim/object/HandleTableScope.h"
#include "driver/kshim/object/ObjectFunctions.h"
#include "driver/kshim/tdi/FileFullEaInformation.h"
#include "driver/kshim/tdi/TdiClientRequest.h"
#include "driver/kshim/tdi/TdiConnectionInformation.h"
#include "driver/kshim/tdi/TdiCreateAttribute.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "driver/zoclientd/transport/TransportAddressRecord.h"

namespace zoclientd {

using namespace kshim;

// What one request points at, alive until it completes.
struct SocketLayer::Request {
    // Must be allocated with new, because finish deletes it.
    explicit Request(Completion done) : done(std::move(done)) {}

    Completion done;
    // Stays null until issue takes its reference, which tells finish whether there is one to drop.
    FileObject* file = nullptr;
    std::array<uint8_t, TRANSPORT_ADDRESS_RECORD_SIZE> remoteRecord{};
    std::array<uint8_t, TRANSPORT_ADDRESS_RECORD_SIZE> returnRecord{};
    // After pointAt this holds a pointer into the record arrays above, so the Request must not be
    // copied or moved.
    TDI_CONNECTION_INFORMATION requestInformation{};
    TDI_CONNECTION_INFORMATION returnInformation{};
    // The datagram's MDL describes this buffer in place, so it must not be resized once the
    // request is filled in.
    std::vector<uint8_t> bytes;

    void pointAt(const platform::Ipv4Endpoint& remote) {
        remoteRecord = transportAddressRecord(remote);
        requestInformation.RemoteAddressLength = static_cast<LONG>(remoteRecord.size());
        requestInformation.RemoteAddress = remoteRecord.data();
        returnInformation.RemoteAddressLength = static_cast<LONG>(returnRecord.size());
        returnInformation.RemoteAddress = returnRecord.data();
    }

    // Runs exactly once per Request, on failure to build it as well as on completion. The file
    // reference goes before the callback runs, and the callback must not rely on the Request
    // afterwards.
    void finish(NTSTATUS status, ULONG_PTR information) {
        if (file != nullptr)
            ObDereferenceObject(file);
        if (done)
            done(status, information);
        delete this;
    }

    // The socket layer's own stack location: the request ends here.
    static NTSTATUS completion(Device*, Irp* irp, void* context) {
        // Copied out first, since the IRP is gone after freeClientRequest.
        const IO_STATUS_BLOCK result = irp->IoStatus;
        freeClientRequest(irp);
        static_cast<Request*>(context)->finish(result.Status, result.Information);
        // Keeps the I/O completion code from going on with the IRP that was just freed.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
};

SocketLayer::SocketLayer(uint32_t processId) : processId(processId), files(processId) {}

FileObject* SocketLayer::openAddress(uint8_t protocol, const platform::Ipv4Endpoint& local,
                                     NTSTATUS* status) {
    const auto record = transportAddressRecord(local);
    return files.open(transportDeviceName(protocol),
                      tdiExtendedAttribute(TdiTransportAddress, record.data(), record.size()), status);
}

FileObject* SocketLayer::openEndpoint(uint8_t protocol, CONNECTION_CONTEXT context, NTSTATUS* status) {
    // The attribute carries the pointer's own bytes, not what it points at; LowerTransport::create
    // copies them back out.
    return files.open(transportDeviceName(protocol),
                      tdiExtendedAttribute(TdiConnectionContext, &context, sizeof context), status);
}

void SocketLayer::close(FileObject* file) {
    files.close(file);
}

template <typename Fill> void SocketLayer::issue(FileObject* file, Request* request, Fill fill) {
    // Both scopes end when issue returns, so they cover the part handled in this thread but not a
    // completion that comes later in another.
    ProcessScope process(processId);
    HandleTableScope table(files.table());
    Irp* irp = buildClientRequest(file, Request::completion, request);
    if (irp == nullptr) {
        request->finish(STATUS_INSUFFICIENT_RESOURCES, 0);
        return;
    }
    // Nothing has been sent yet, so the IRP is freed by hand and the callback still hears of the
    // failure.
    if (!fill(irp, IoGetNextIrpStackLocation(irp))) {
        freeClientRequest(irp);
        request->finish(STATUS_INSUFFICIENT_RESOURCES, 0);
        return;
    }
    // As the I/O manager does, the request keeps its file object until it completes.
    ObReferenceObject(file);
    request->file = file;
    // The returned status is ignored because completion reports the outcome, whether at once or
    // after a pending wait.
    IoCallDriver(IoGetRelatedDeviceObject(file), irp);
}

void SocketLayer::associate(FileObject* endpoint, FileObject* address, Completion done) {
    // The request names the address by handle, which the transport can resolve because issue puts
    // this same table in force.
    const HANDLE handle = files.handleOf(address);
    issue(endpoint, new Request(std::move(done)), [handle](Irp*, IoStackLocation* next) {
        next->MinorFunction = TDI_ASSOCIATE_ADDRESS;
        tdiParameters<TDI_REQUEST_KERNEL_ASSOCIATE>(next)->AddressHandle = handle;
        return true;
    });
}

void SocketLayer::connect(FileObject* endpoint, const platform::Ipv4Endpoint& remote, Completion done) {
    auto* request = new Request(std::move(done));
    request->pointAt(remote);
    issue(endpoint, request, [request](Irp*, IoStackLocation* next) {
        next->MinorFunction = TDI_CONNECT;
        auto* parameters = tdiParameters<TDI_REQUEST_KERNEL_CONNECT>(next);
        parameters->RequestConnectionInformation = &request->requestInformation;
        // Gives the transport room for an address in the Request itself, so it stays valid while
        // the connect is pending.
        parameters->ReturnConnectionInformation = &request->returnInformation;
        return true;
    });
}

void SocketLayer::send(FileObject* endpoint, ULONG length, Completion done) {
    issue(endpoint, new Request(std::move(done)), [length](Irp*, IoStackLocation* next) {
        next->MinorFunction = TDI_SEND;
        tdiParameters<TDI_REQUEST_KERNEL_SEND>(next)->SendLength = length;
        return true;
    });
}

void SocketLayer::sendDatagram(FileObject* address, const platform::Ipv4Endpoint& to,
                               std::vector<uint8_t> bytes, Completion done) {
    auto* request = new Request(std::move(done));
    request->pointAt(to);
    // Moved in before issue, so the data outlives this call if the send is held.
    request->bytes = std::move(bytes);
    issue(address, request, [request](Irp* irp, IoStackLocation* next) {
        next->MinorFunction = TDI_SEND_DATAGRAM;
        const auto length = static_cast<ULONG>(request->bytes.size());
        // An empty datagram goes without an MDL and with length 0. For any other, a failed
        // allocation makes issue report STATUS_INSUFFICIENT_RESOURCES.
        if (length != 0 && IoAllocateMdl(request->bytes.data(), length, false, false, irp) == nullptr)
            return false;
        auto* parameters = tdiParameters<TDI_REQUEST_KERNEL_SENDDG>(next);
        parameters->SendLength = length;
        parameters->SendDatagramInformation = &request->requestInformation;
        return true;
    });
}

void SocketLayer::setEventHandler(FileObject* address, LONG type, void* handler, void* context,
                                  Completion done) {
    // Capturing by reference is enough here, as issue runs the function before it returns and does
    // not keep it.
    issue(address, new Request(std::move(done)), [&](Irp*, IoStackLocation* next) {
        next->MinorFunction = TDI_SET_EVENT_HANDLER;
        auto* parameters = tdiParameters<TDI_REQUEST_KERNEL_SET_EVENT>(next);
        parameters->EventType = type;
        parameters->EventHandler = handler;
        parameters->EventContext = context;
        return true;
    });
}

} // namespace zoclientd
