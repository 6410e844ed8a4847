/*
 * Runs the driver's inbound path in a test, with two filter devices on top of one scripted
 * transport. Address objects and endpoints are entered straight into the driver's tables, after
 * which requests go through a filter, the driver's handler table and, if forwarded, down to
 * transportDispatch. That records the event handlers it is given, and the inbound calls look them
 * up and invoke them as a transport would. A controller takes held requests and answers them.
 * Unloading has a fixed order, since requests, table entries and file objects refer to each other.
 */
#include "InboundDriver.h"

#include "driver/common/DriverIoctlProtocol.h"
#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/tdi/TdiBuild.h"
#include "driver/kshim/tdi/TdiEvents.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "driver/tdi/control/InactivateDriver.h"
#include "driver/tdi/core/GlobalObjects.h"
#include "driver/tdi/core/IrpHandling.h"
#include "driver/tdi/handlers/TdiHandlerTable.h"
#include "driver/tdi/tables/AddressPairTable.h"
#include "driver/tdi/tables/ObjectTable.h"
#include "driver/tdi/tables/ObjectTableFree.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zoclient::test {

using namespace kshim;

namespace {

// As the driver's filters dispatch transport requests, through its handler table.
NTSTATUS dispatchInbound(DriverGlobals* globals, Device* device, Irp* irp) {
    IrpHandling handling;
    init_irp_handling(globals, device, irp, &handling);
    dispatch_tdi_request(handling);
    // Pending with a status of 0 means the request is being kept, so it must not be touched again;
    // otherwise it is completed or sent down and that result is returned.
    return handling.pending && handling.status_ == 0 ? STATUS_PENDING : complete_or_forward_irp(&handling);
}

} // namespace

std::vector<uint8_t> ipAddressBytes(uint32_t address, uint16_t port) {
    // A count of 4 bytes, a length of 2, a type of 2 and the 14 address bytes make 22; the last
    // eight stay zero.
    std::vector<uint8_t> bytes(22);
    bytes[0] = 1;                  // one address
    bytes[4] = 14;                 // of 14 bytes
    bytes[6] = 2;                  // IP
    bytes[8] = uint8_t(port >> 8); // network order
    bytes[9] = uint8_t(port);
    // The shifts are 24, 16, 8 and 0, so 0x0A000063 is laid out as 10, 0, 0, 99.
    for (int i = 0; i < 4; ++i)
        bytes[10 + i] = uint8_t(address >> (24 - 8 * i));
    return bytes;
}

// Reads fixed offsets without looking at the count, length or type, so it needs a single IPv4
// address of at least 14 readable bytes.
EndpointPair endpointOf(const void* transportAddress) {
    const auto* bytes = static_cast<const uint8_t*>(transportAddress);
    return {uint32_t(bytes[10]) << 24 | uint32_t(bytes[11]) << 16 | uint32_t(bytes[12]) << 8 | bytes[13],
            uint16_t(bytes[8] << 8 | bytes[9])};
}

InboundDriver::InboundDriver()
    : transport([this](Device*, Irp* irp) { return transportDispatch(irp); }),
      tcpFilter(
          [this](Device* device, Irp* irp) { return dispatchInbound(loaded.globals.get(), device, irp); }),
      udpFilter(
          [this](Device* device, Irp* irp) { return dispatchInbound(loaded.globals.get(), device, irp); }) {
    // A request needs one stack location for the filter and one for the transport below it, which
    // is also why send allocates two.
    tcpFilter.device->StackSize = 2;
    udpFilter.device->StackSize = 2;
    DriverGlobals* g = loaded.globals.get();
    // Both filters sit on the same transport, so TCP and UDP registrations end up in one map, told
    // apart by their file object.
    g->filter_devices[FILTER_TCP] = tcpFilter.device;
    g->lower_devices[FILTER_TCP] = transport.device;
    g->filter_devices[FILTER_UDP] = udpFilter.device;
    g->lower_devices[FILTER_UDP] = transport.device;
    EXPECT_EQ(ot_reserve_restore_irp(g, transport.device), STATUS_SUCCESS);
}

InboundDriver::~InboundDriver() {
    if (!unloaded)
        unload();
}

void InboundDriver::unload() {
    // Set first, so the destructor does not unload a second time.
    unloaded = true;
    inactivate_driver(loaded.globals.get());
    // Checked only after the driver was made inactive, because that is what releases requests
    // still held for the controller.
    for (Irp* irp : irps) {
        EXPECT_TRUE(irp->completed) << "a request left pending";
        IoFreeIrp(irp);
    }
    // The tables are changed under the driver's lock. An entry that is already gone is skipped,
    // and only one with an address object has a pair to remove.
    loaded.lock();
    for (FileObject* file : files) {
        if (ObjectTableEntry* found = ot_find_fileobj(loaded.globals.get(), file)) {
            unlink_entry_from_lists(loaded.globals.get(), found);
            if (found->address_object != nullptr)
                pt_remove(loaded.globals.get(), found->address_object, found->connection_context);
        }
    }
    loaded.unlock();
    // Unload while the transport still answers: the handlers go back to it.
    free_global_objects(loaded.globals.get());
    // File objects go last, as the table entries freed above are found by these pointers.
    for (FileObject* file : files)
        ObDereferenceObject(file);
    files.clear();
    irps.clear();
}

// Anything but TCP gets the UDP filter.
Device* InboundDriver::filter(uint8_t protocol) const {
    return protocol == PROTOCOL_TCP ? tcpFilter.device : udpFilter.device;
}

FileObject* InboundDriver::addressObject(uint8_t protocol, EndpointPair local, HANDLE pid) {
    auto* file = new FileObject(filter(protocol));
    files.push_back(file);
    loaded.lock();
    EXPECT_EQ(ot_add_fileobj(loaded.globals.get(), filter(protocol), file, FILEOBJ_LOCALADDR, protocol,
                             nullptr, pid),
              STATUS_SUCCESS);
    ObjectTableEntry* created = ot_find_fileobj(loaded.globals.get(), file);
    // Both addresses start out equal: what the application is shown is what is used on the wire.
    created->local_shown = local;
    created->local_wire = local;
    loaded.unlock();
    return file;
}

// The address must come from addressObject first, since the endpoint takes its protocol and
// process id from that entry.
FileObject* InboundDriver::endpoint(FileObject* address, CONNECTION_CONTEXT context) {
    auto* file = new FileObject(address->DeviceObject);
    files.push_back(file);
    DriverGlobals* g = loaded.globals.get();
    loaded.lock();
    const ObjectTableEntry* addressEntry = ot_find_fileobj(g, address);
    EXPECT_EQ(ot_add_fileobj(g, address->DeviceObject, file, FILEOBJ_ENDPOINT, addressEntry->ipproto, context,
                             addressEntry->process_id),
              STATUS_SUCCESS);
    ObjectTableEntry* created = ot_find_fileobj(g, file);
    // The entry keeps a pointer to the address object, so it takes a reference of its own.
    ObReferenceObject(address);
    created->address_object = address;
    // The pair of address object and context leads back to this endpoint, so contexts on one
    // address must differ.
    EXPECT_EQ(pt_add(g, address, context, file), STATUS_SUCCESS);
    loaded.unlock();
    return file;
}

// Takes no lock of its own, unlike the two methods that create entries.
ObjectTableEntry* InboundDriver::entry(FileObject* file) {
    return ot_find_fileobj(loaded.globals.get(), file);
}

// Only prepares the request in the next stack location; the caller passes it to the filter. It is
// remembered so that unload can check that it completed and free it.
Irp* InboundDriver::send(FileObject* file, uint8_t minor) {
    Irp* irp = IoAllocateIrp(2, false);
    // A test that fails one allocation in turn means the driver's, not this one.
    if (irp == nullptr)
        irp = IoAllocateIrp(2, false);
    irps.push_back(irp);
    IoStackLocation* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->MinorFunction = minor;
    next->FileObject = file;
    return irp;
}

Irp* InboundDriver::setEventHandler(FileObject* address, LONG type, void* handler, void* context) {
    Irp* irp = send(address, TDI_SET_EVENT_HANDLER);
    TdiBuildSetEventHandler(irp, address->DeviceObject, address, nullptr, nullptr, type, handler, context);
    // The driver must see the application as the current process, so the scope has to last until
    // the call returns.
    ProcessScope process(APPLICATION_PID);
    IoCallDriver(address->DeviceObject, irp);
    return irp;
}

Irp* InboundDriver::receive(FileObject* endpoint) {
    Irp* irp = send(endpoint, TDI_RECEIVE);
    ProcessScope process(APPLICATION_PID);
    IoCallDriver(endpoint->DeviceObject, irp);
    return irp;
}

Irp* InboundDriver::receiveDatagram(FileObject* address) {
    Irp* irp = send(address, TDI_RECEIVE_DATAGRAM);
    // Each buffer is allocated separately: a pending request points into it, and growing the
    // vector must not move it.
    posted.push_back(std::make_unique<PostedDatagram>());
    PostedDatagram& buffers = *posted.back();
    buffers.returned.RemoteAddressLength = static_cast<LONG>(buffers.address.size());
    buffers.returned.RemoteAddress = buffers.address.data();
    tdiParameters<TDI_REQUEST_KERNEL_RECEIVEDG>(IoGetNextIrpStackLocation(irp))->ReturnDatagramInformation =
        &buffers.returned;
    ProcessScope process(APPLICATION_PID);
    IoCallDriver(address->DeviceObject, irp);
    return irp;
}

NTSTATUS InboundDriver::transportDispatch(Irp* irp) {
    // Guards the registrations and the call count, which several threads may use at once.
    std::unique_lock<std::mutex> lock(registrationsMutex);
    ++transportCalls;
    IoStackLocation* location = IoGetCurrentIrpStackLocation(irp);
    ULONG_PTR information = 0;
    if (location->MinorFunction == TDI_SET_EVENT_HANDLER) {
        const auto* event = tdiParameters<TDI_REQUEST_KERNEL_SET_EVENT>(location);
        // A later registration for the same object and type replaces the earlier one, a null
        // handler included.
        registrations[{location->FileObject, event->EventType}] = {event->EventHandler, event->EventContext};
    } else if (location->MinorFunction == TDI_RECEIVE_DATAGRAM) {
        TDI_CONNECTION_INFORMATION* returned =
            tdiParameters<TDI_REQUEST_KERNEL_RECEIVEDG>(location)->ReturnDatagramInformation;
        // The copy is limited to the shorter of the sender's bytes and the room the request
        // offers, normally 22 and 22.
        std::memcpy(returned->RemoteAddress, source.data(),
                    std::min<size_t>(source.size(), static_cast<size_t>(returned->RemoteAddressLength)));
        // Only the count is reported, 9 here and 5 for a stream receive; no data is written.
        information = 9;
    } else if (location->MinorFunction == TDI_RECEIVE) {
        information = 5;
    }
    // Released before completing, because completion routines run inside that call and may come
    // back to this transport, where the same mutex would block.
    lock.unlock();
    return kshim::test::completeRequest(irp, STATUS_SUCCESS, information);
}

// The output has room for exactly one record, so each call takes one request.
PolicyInfo InboundDriver::handOut() {
    const Controller::Answer got = controller.request(IOCTL_CMD_GET_POLICY_INFO, {}, PolicyInfo::SIZE);
    EXPECT_EQ(got.status, STATUS_SUCCESS);
    EXPECT_EQ(got.returned, PolicyInfo::SIZE);
    return PolicyInfo::read(got.buffer.data());
}

NTSTATUS InboundDriver::answer(uint32_t requestId, uint32_t decision, std::vector<IPRangeRule> rules,
                               uint32_t localRewrite, uint16_t localRewritePort) {
    const PolicyInfo record{.requestId = requestId,
                            .decision = decision,
                            .localRewriteAddress = localRewrite,
                            .localRewritePort = localRewritePort};
    // The rules follow the record in the same buffer, so its length depends on their number.
    std::vector<uint8_t> bytes(PolicyInfo::lengthFor(rules.size()));
    record.write(bytes.data(), rules);
    return controller.request(IOCTL_CMD_SET_POLICY, bytes, 0).status;
}

// Returns a copy, so the handler is later called without the mutex and may register again; an
// unknown pair gives two nulls.
InboundDriver::Registration InboundDriver::registered(FileObject* address, LONG type) const {
    std::lock_guard<std::mutex> lock(registrationsMutex);
    const auto found = registrations.find({address, type});
    return found == registrations.end() ? Registration{nullptr, nullptr} : found->second;
}

// Needs a registered connect handler, as it is called unchecked. The remote address is passed by
// value, so changes made to it by the driver do not reach the test's bytes. Outputs the test
// leaves out are replaced by local ones, because a handler that accepts writes to both.
NTSTATUS InboundDriver::inboundConnect(FileObject* address, std::vector<uint8_t> remote,
                                       CONNECTION_CONTEXT* context, Irp** acceptIrp) {
    const Registration at = registered(address, TDI_EVENT_CONNECT);
    CONNECTION_CONTEXT ignoredContext = nullptr;
    Irp* ignoredIrp = nullptr;
    return reinterpret_cast<PTDI_IND_CONNECT>(at.handler)(
        at.context, static_cast<LONG>(remote.size()), remote.data(), 0, nullptr, 0, nullptr,
        context != nullptr ? context : &ignoredContext, acceptIrp != nullptr ? acceptIrp : &ignoredIrp);
}

NTSTATUS InboundDriver::inboundSegment(FileObject* address, LONG type, CONNECTION_CONTEXT context,
                                       ULONG* bytesTaken) {
    const Registration at = registered(address, type);
    uint8_t data[4] = {1, 2, 3, 4};
    ULONG taken = 99;
    // Chained handlers have no count to return, so bytesTaken stays untouched for these types.
    if (type == TDI_EVENT_CHAINED_RECEIVE || type == TDI_EVENT_CHAINED_RECEIVE_EXPEDITED)
        return reinterpret_cast<PTDI_IND_CHAINED_RECEIVE>(at.handler)(at.context, context, 0, 4, 0, nullptr,
                                                                      nullptr);
    Irp* more = nullptr;
    // All 4 available bytes are indicated at once, so a handler that takes 4 leaves nothing to
    // fetch.
    return reinterpret_cast<PTDI_IND_RECEIVE>(at.handler)(
        at.context, context, 0, 4, 4, bytesTaken != nullptr ? bytesTaken : &taken, data, &more);
}

NTSTATUS InboundDriver::inboundDatagram(FileObject* address, LONG type, std::vector<uint8_t> sender,
                                        ULONG* bytesTaken) {
    // The handler is the one registered on the address object itself; datagrams have no connection
    // context, only the sender's address.
    const Registration at = registered(address, type);
    uint8_t data[4] = {1, 2, 3, 4};
    ULONG taken = 99;
    if (type == TDI_EVENT_CHAINED_RECEIVE_DATAGRAM)
        return reinterpret_cast<PTDI_IND_CHAINED_RECEIVE_DATAGRAM>(at.handler)(
            at.context, static_cast<LONG>(sender.size()), sender.data(), 0, nullptr, 0, 4, 0, nullptr,
            nullptr);
    Irp* more = nullptr;
    return reinterpret_cast<PTDI_IND_RECEIVE_DATAGRAM>(at.handler)(
        at.context, static_cast<LONG>(sender.size()), sender.data(), 0, nullptr, 0, 4, 4,
        bytesTaken != nullptr ? bytesTaken : &taken, data, &more);
}

} // namespace zoclient::test
