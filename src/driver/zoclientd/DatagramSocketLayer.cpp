/*
 * Opens UDP address objects in the name of processes, sends datagrams through them and passes
 * received ones to the delivery callback. The map of opened files ties each one to its process and
 * local endpoint, and its records double as the context of the receive handler. Registering the
 * handler and sending both go through issue, which gives a heap-allocated request to the
 * transport; the completion routine frees it. Opening, sending and closing each run inside a
 * ProcessScope for the owning process.
 */
#include "driver/zoclientd/DatagramSocketLayer.h"

#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/kshim/io/IoManagerFunctions.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/io/Mdl.h"
#include "driver/kshim/object/ObjectFunctions.h"
#include "driver/kshim/tdi/TdiEvents.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "driver/zoclientd/TdiRecords.h"

#include <syslog.h>

#include <array>

namespace zoclientd {

using namespace kshim;

namespace {

// One request from its sending to its completion, with what it points at.
struct Request {
    FileObject* file = nullptr;
    // The MDL of a send describes this memory, so it must stay unchanged until completion.
    std::vector<uint8_t> bytes;
    std::array<uint8_t, kIpTransportAddressLength> remote{};
    // Its RemoteAddress points into the remote array of the same object, so a filled request must
    // not be copied or moved; passing its unique_ptr on is fine.
    TDI_CONNECTION_INFORMATION information{};
};

// Runs once the transport is done with the request, and releases the MDLs, the IRP, the file
// reference and the request itself. STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from
// touching the IRP, which is already freed.
NTSTATUS completed(Device*, Irp* irp, void* context) {
    auto* request = static_cast<Request*>(context);
    while (irp->MdlAddress != nullptr) {
        MDL* next = irp->MdlAddress->Next;
        IoFreeMdl(irp->MdlAddress);
        irp->MdlAddress = next;
    }
    IoFreeIrp(irp);
    ObDereferenceObject(request->file);
    delete request;
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the request, built by `fill`, to the top of the file's stack; false when it could not be
// built (it is then freed here).
template <typename Fill> bool issue(FileObject* file, std::unique_ptr<Request> request, Fill fill) {
    Device* top = IoGetRelatedDeviceObject(file);
    // One stack location more than the device needs: the first becomes the sender's own, made
    // current below, and the next belongs to the top driver. A stack size of 1 thus gives two.
    Irp* irp = IoAllocateIrp(static_cast<CCHAR>(top->StackSize + 1), false);
    if (irp == nullptr)
        return false;
    IoSetNextIrpStackLocation(irp);
    IoStackLocation* next = IoGetNextIrpStackLocation(irp);
    next->FileObject = file;
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    irp->Tail.Overlay.OriginalFileObject = file;
    irp->RequestorMode = UserMode;
    // On failure no file reference has been taken yet, and the unique_ptr frees the request, so
    // only the MDL and the IRP need freeing.
    if (!fill(irp, next, *request)) {
        if (irp->MdlAddress != nullptr)
            IoFreeMdl(irp->MdlAddress);
        IoFreeIrp(irp);
        return false;
    }
    // As the I/O manager does, the request keeps its file object until it completes.
    ObReferenceObject(file);
    request->file = file;
    // Ownership passes to the completion routine, which the three true flags request for success,
    // error and cancellation alike. It may run before IoCallDriver returns, so neither the IRP nor
    // the request is touched afterwards. The true returned below says that the request was sent,
    // not how it ended.
    IoSetCompletionRoutine(irp, completed, request.release(), true, true, true);
    IoCallDriver(top, irp);
    return true;
}

} // namespace

struct DatagramSocketLayerHandler {
    static NTSTATUS receiveDatagram(void* context, LONG sourceLength, void* source, LONG, void*, ULONG,
                                    ULONG indicated, ULONG, ULONG* taken, void* tsdu, Irp** more) {
        // The transport is told that all indicated bytes are taken and that no IRP follows. This
        // holds too when the source address cannot be read, in which case the datagram is dropped
        // without a delivery.
        auto* opened = static_cast<DatagramSocketLayer::Opened*>(context);
        *taken = indicated;
        *more = nullptr;
        if (const std::optional<platform::Ipv4Endpoint> from = readIpTransportAddress(source, sourceLength))
            opened->layer->delivery(opened->local, *from, static_cast<const uint8_t*>(tsdu), indicated);
        return STATUS_SUCCESS;
    }
};

DatagramSocketLayer::DatagramSocketLayer(Delivery delivery) : delivery(std::move(delivery)) {}

DatagramSocketLayer::~DatagramSocketLayer() {
    // Each close erases its entry, so begin() is a different file every time and the loop ends
    // with an empty map.
    while (!opened.empty())
        close(opened.begin()->first);
}

FileObject* DatagramSocketLayer::open(HANDLE processId, const platform::Ipv4Endpoint& local) {
    ProcessScope process(processId);
    const std::vector<uint8_t> attribute = addressObjectAttribute(local);
    FileObject* file = nullptr;
    const NTSTATUS status =
        openFile("\\Device\\Udp", attribute.data(), static_cast<ULONG>(attribute.size()), &file);
    if (!NT_SUCCESS(status)) {
        syslog(LOG_WARNING, "the transport refused an address object for process %llu: status 0x%08X",
               static_cast<unsigned long long>(processId), static_cast<unsigned>(status));
        return nullptr;
    }
    // The record is in the map before the handler is registered, since datagrams may arrive as
    // soon as registration is done. It lives on the heap, so the context pointer stays valid when
    // the map changes.
    auto record = std::make_unique<Opened>(Opened{this, processId, local});
    Opened* context = record.get();
    opened[file] = std::move(record);
    const bool registered =
        issue(file, std::make_unique<Request>(), [context](Irp*, IoStackLocation* next, Request&) {
            next->MinorFunction = TDI_SET_EVENT_HANDLER;
            auto* parameters = tdiParameters<TDI_REQUEST_KERNEL_SET_EVENT>(next);
            parameters->EventType = TDI_EVENT_RECEIVE_DATAGRAM;
            parameters->EventHandler = reinterpret_cast<void*>(&DatagramSocketLayerHandler::receiveDatagram);
            parameters->EventContext = context;
            return true;
        });
    if (!registered) {
        // Closing also removes the map entry made above.
        close(file);
        return nullptr;
    }
    return file;
}

void DatagramSocketLayer::sendDatagram(FileObject* address, const platform::Ipv4Endpoint& to,
                                       const uint8_t* bytes, size_t length) {
    auto found = opened.find(address);
    if (found == opened.end())
        return;
    ProcessScope process(found->second->processId);
    auto request = std::make_unique<Request>();
    // The bytes are copied because the send may complete after this method has returned and the
    // caller's buffer is gone.
    request->bytes.assign(bytes, bytes + length);
    request->remote = ipTransportAddress(to);
    request->information.RemoteAddressLength = static_cast<LONG>(request->remote.size());
    request->information.RemoteAddress = request->remote.data();
    issue(address, std::move(request), [](Irp* irp, IoStackLocation* next, Request& made) {
        next->MinorFunction = TDI_SEND_DATAGRAM;
        // An empty datagram is sent without an MDL and with length 0. Otherwise IoAllocateMdl
        // attaches the MDL to the IRP, where the completion routine finds it.
        if (!made.bytes.empty() && IoAllocateMdl(made.bytes.data(), static_cast<ULONG>(made.bytes.size()),
                                                 false, false, irp) == nullptr)
            return false;
        auto* parameters = tdiParameters<TDI_REQUEST_KERNEL_SENDDG>(next);
        parameters->SendLength = static_cast<ULONG>(made.bytes.size());
        parameters->SendDatagramInformation = &made.information;
        return true;
    });
}

void DatagramSocketLayer::close(FileObject* address) {
    auto found = opened.find(address);
    if (found == opened.end())
        return;
    ProcessScope process(found->second->processId);
    // The file is closed before its record is erased, because the record is the receive handler's
    // context and must outlive the open address object.
    closeFile(address);
    opened.erase(found);
}

} // namespace zoclientd
