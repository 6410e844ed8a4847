/*
 * Acts as the UDP transport device, carrying datagram requests over ordinary UDP sockets. Requests
 * arrive through `dispatch` in whatever thread issues them; sends are only queued there, and an
 * eventfd wakes the thread that calls `serve`, which does the sending and receiving. An address
 * object is recorded at create, gets its socket at its first send and loses both at cleanup. The
 * mutex guards the objects, the socket map and the send queue, and is released before a request is
 * completed or a handler called, since either may lead back into `dispatch`.
 */
#include "driver/zoclientd/UdpTransport.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/io/Mdl.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "driver/kshim/tdi/TransportAddress.h"
#include "driver/zoclientd/TdiRecords.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zoclientd {

using namespace kshim;

namespace {

// The largest datagram IPv4 carries.
constexpr size_t kLargestDatagram = 65535;

// Returns its own parameter instead of reading the status back, because completion may free the
// request.
NTSTATUS completeWith(Irp* irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

void wake(int wakeFd) {
    const uint64_t one = 1;
    // EAGAIN means the counter is full, so the descriptor is already readable and the wake-up is
    // not lost.
    if (write(wakeFd, &one, sizeof one) < 0 && errno != EAGAIN)
        syslog(LOG_ERR, "cannot wake the datagram relay: %s", std::strerror(errno));
}

} // namespace

// Bridges the driver's plain function pointer to the object: the constructor stores the
// transport's address in the device extension, and this reads it back for each request.
struct UdpTransportDispatch {
    static NTSTATUS dispatch(Device* device, Irp* irp) {
        UdpTransport* transport = nullptr;
        std::memcpy(&transport, device->DeviceExtension, sizeof transport);
        return transport->dispatch(irp);
    }
};

UdpTransport::UdpTransport()
    : epollFd(epoll_create1(EPOLL_CLOEXEC)), wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      buffer(kLargestDatagram), driver(std::make_unique<DriverObject>("\\Driver\\Udp")) {
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.fd = wakeFd;
    if (epollFd < 0 || wakeFd < 0 || epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &interest) != 0)
        syslog(LOG_ERR, "the datagram transport cannot wait for its work: %s", std::strerror(errno));
    for (PDRIVER_DISPATCH& routine : driver->MajorFunction)
        routine = UdpTransportDispatch::dispatch;
    if (IoCreateDevice(driver.get(), sizeof(UdpTransport*), "\\Device\\Udp", FILE_DEVICE_UNKNOWN, 0, false,
                       &device) != STATUS_SUCCESS ||
        device == nullptr) {
        // Left null, so that the destructor does not try to delete a device that was not made.
        device = nullptr;
        return;
    }
    UdpTransport* self = this;
    // Stored before the initializing flag is cleared, so the extension is filled by the time the
    // device counts as ready.
    std::memcpy(device->DeviceExtension, &self, sizeof self);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
}

UdpTransport::~UdpTransport() {
    // Comes first, so that held sends are completed while the device and the address objects still
    // exist.
    cancelQueued();
    for (auto& [file, object] : objects)
        if (object.socket >= 0)
            close(object.socket);
    if (device != nullptr)
        IoDeleteDevice(device);
    close(wakeFd);
    close(epollFd);
}

void UdpTransport::serve() {
    epoll_event events[64];
    // The zero time-out collects only what is ready, leaving the waiting to the caller. Past 64
    // events the rest stay ready for the next call, and a failed wait gives -1 and serves nothing.
    const int ready = epoll_wait(epollFd, events, 64, 0);
    for (int index = 0; index < ready; ++index) {
        if (events[index].data.fd != wakeFd) {
            receive(events[index].data.fd);
            continue;
        }
        // The counter is reset before the queues are drained. A wake-up that arrives during the
        // draining therefore makes the descriptor readable again, and the next call picks up its
        // work.
        uint64_t count = 0;
        if (read(wakeFd, &count, sizeof count) < 0 && errno != EAGAIN)
            syslog(LOG_ERR, "the datagram transport lost its wake-up: %s", std::strerror(errno));
        // The counter does not say why it was raised, by a queued send or by a newly set handler,
        // so both are served.
        sendQueued();
        deliverWaiting();
    }
}

NTSTATUS UdpTransport::dispatch(Irp* irp) {
    IoStackLocation* stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
        return completeWith(irp, create(irp, stack), 0);
    case IRP_MJ_CLEANUP:
        cleanup(stack->FileObject);
        return completeWith(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_INTERNAL_DEVICE_CONTROL: {
        // Cleared so that a request which sets no length of its own reports zero; a query
        // overwrites it.
        irp->IoStatus.Information = 0;
        const NTSTATUS status = transportRequest(irp, stack);
        // A pending request belongs to the send queue and may already have been completed by the
        // serving thread, so it must not be touched here.
        return status == STATUS_PENDING ? status : completeWith(irp, status, irp->IoStatus.Information);
    }
    default:
        return completeWith(irp, STATUS_SUCCESS, 0);
    }
}

// Control channels and endpoints are accepted and kept no record of: datagrams never use them.
NTSTATUS UdpTransport::create(Irp* irp, IoStackLocation* stack) {
    const ULONG length = stack->Parameters.Create.EaLength;
    if (length == 0)
        return STATUS_SUCCESS;
    const std::optional<platform::Ipv4Endpoint> local =
        addressObjectLocal(static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer), length);
    // Such a file gets no entry in `objects`, so a later transport request on it ends with
    // STATUS_INVALID_HANDLE.
    if (!local)
        return STATUS_SUCCESS;
    std::lock_guard<std::mutex> lock(mutex);
    // Only the local end is recorded; the socket waits for the first send.
    objects[stack->FileObject].local = *local;
    return STATUS_SUCCESS;
}

void UdpTransport::cleanup(FileObject* file) {
    // Gathered under the lock and completed after it: a completion that came back into `dispatch`
    // would otherwise block on a mutex its own thread holds.
    std::vector<Irp*> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = objects.find(file);
        if (found != objects.end()) {
            if (found->second.socket >= 0) {
                // The map entry goes before the descriptor is closed, since the system may give
                // the same number to the next socket, whose replies would then be credited to this
                // file. Closing also takes the socket out of the epoll set.
                bySocket.erase(found->second.socket);
                close(found->second.socket);
            }
            objects.erase(found);
        }
        // Sends still queued for this file would find no address object, so they are taken out and
        // cancelled.
        for (auto it = queued.begin(); it != queued.end();) {
            if (IoGetCurrentIrpStackLocation(*it)->FileObject == file) {
                dropped.push_back(*it);
                it = queued.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Irp* irp : dropped)
        completeWith(irp, STATUS_CANCELLED, 0);
}

// Runs wholly under the lock and therefore completes nothing itself: it returns a status, and
// `dispatch` completes the request once the lock is free.
NTSTATUS UdpTransport::transportRequest(Irp* irp, IoStackLocation* stack) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = objects.find(stack->FileObject);
    if (found == objects.end())
        return STATUS_INVALID_HANDLE;
    switch (stack->MinorFunction) {
    case TDI_SET_EVENT_HANDLER: {
        auto* event = tdiParameters<TDI_REQUEST_KERNEL_SET_EVENT>(stack);
        if (event->EventType < 0 || event->EventType >= TDI_EVENT_TYPE_COUNT)
            return STATUS_INVALID_PARAMETER;
        if (event->EventType == TDI_EVENT_RECEIVE_DATAGRAM) {
            found->second.handler = event->EventHandler;
            found->second.context = event->EventContext;
            // Replies that came before the handler are not delivered here, where the lock is held;
            // the wake-up has `deliverWaiting` do it in the serving thread.
            if (event->EventHandler != nullptr && !found->second.waiting.empty())
                wake(wakeFd);
        }
        // Other events never happen on these address objects; the chained form is not offered.
        return event->EventType == TDI_EVENT_CHAINED_RECEIVE_DATAGRAM && event->EventHandler != nullptr
                   ? STATUS_NOT_SUPPORTED
                   : STATUS_SUCCESS;
    }
    case TDI_QUERY_INFORMATION:
        return query(found->second, irp, stack);
    case TDI_SEND_DATAGRAM:
        // Once `cancelQueued` has emptied the queue nothing would complete a newly queued send, so
        // it is refused.
        if (cancelling)
            return STATUS_CANCELLED;
        // With the queue full the datagram is dropped but reported as a success with zero bytes,
        // much as a network loss would go unnoticed by the sender.
        if (queued.size() >= kMaxQueuedSends)
            return STATUS_SUCCESS;
        // Marked while the lock still keeps the request from the serving thread, which may
        // complete it as soon as the lock is free.
        IoMarkIrpPending(irp);
        queued.push_back(irp);
        wake(wakeFd);
        return STATUS_PENDING;
    default:
        return STATUS_NOT_SUPPORTED;
    }
}

// The address object's own end, in the layout of an address query's answer.
NTSTATUS UdpTransport::query(const AddressObject& object, Irp* irp, IoStackLocation* stack) {
    if (tdiParameters<TDI_REQUEST_KERNEL_QUERY_INFORMATION>(stack)->QueryType != TDI_QUERY_ADDRESS_INFO)
        return STATUS_NOT_IMPLEMENTED;
    // Four zero bytes and then the 22-byte address record, 26 in all.
    uint8_t info[4 + kIpTransportAddressLength] = {};
    const auto record = ipTransportAddress(object.local);
    std::memcpy(info + 4, record.data(), record.size());
    // Checked before anything is written, so a buffer of 25 bytes gets an error and not a
    // truncated answer.
    if (mdlChainLength(irp->MdlAddress) < sizeof info)
        return STATUS_INVALID_PARAMETER;
    irp->IoStatus.Information = scatterIntoMdlChain(irp->MdlAddress, info, sizeof info);
    return STATUS_SUCCESS;
}

// Gives the object's socket, making it on first use; the caller holds the lock. The socket is not
// bound to the object's local end, so the system picks its port at the first send. The caller also
// has to enter it in `bySocket`, without which `receive` finds no owner for its replies.
int UdpTransport::socketOf(AddressObject& object) {
    if (object.socket >= 0)
        return object.socket;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.fd = fd;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &interest) != 0) {
        close(fd);
        return -1;
    }
    // Stored only once epoll has accepted the socket, so a failed attempt leaves the object
    // without one and the next send tries again.
    object.socket = fd;
    return fd;
}

void UdpTransport::sendQueued() {
    std::deque<Irp*> batch;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Taking the whole queue at once keeps the lock short; sends that arrive meanwhile land in
        // the emptied queue and raise a wake-up of their own.
        batch.swap(queued);
    }
    for (Irp* irp : batch)
        sendOne(irp);
}

// Every path through here completes the request exactly once, and nothing reads it afterwards.
void UdpTransport::sendOne(Irp* irp) {
    IoStackLocation* stack = IoGetCurrentIrpStackLocation(irp);
    auto* parameters = tdiParameters<TDI_REQUEST_KERNEL_SENDDG>(stack);
    const TDI_CONNECTION_INFORMATION* information = parameters->SendDatagramInformation;
    const std::optional<platform::Ipv4Endpoint> to =
        information == nullptr
            ? std::nullopt
            : readIpTransportAddress(information->RemoteAddress, information->RemoteAddressLength);
    if (!to) {
        completeWith(irp, STATUS_INVALID_ADDRESS, 0);
        return;
    }
    std::vector<uint8_t> bytes = gatherMdlChain(irp->MdlAddress);
    // The shorter length wins: 100 bytes in the chain with a SendLength of 60 send 60, and with a
    // SendLength of 200 still send 100, so nothing is padded.
    bytes.resize(std::min<size_t>(bytes.size(), parameters->SendLength));
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = objects.find(stack->FileObject);
        if (found != objects.end()) {
            fd = socketOf(found->second);
            if (fd >= 0)
                bySocket[fd] = stack->FileObject;
        }
    }
    // Covers both an address object that is gone and a socket that could not be made.
    if (fd < 0) {
        completeWith(irp, STATUS_INVALID_HANDLE, 0);
        return;
    }
    const sockaddr_in address = platform::toSockaddr(*to);
    // A full socket buffer drops the datagram, as the network may; the application learns of it as
    // it would of a loss.
    const ssize_t sent = sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A failed send still completes successfully and shows only in the byte count of zero.
    completeWith(irp, STATUS_SUCCESS, sent < 0 ? 0 : static_cast<ULONG_PTR>(sent));
}

// At most a batch per call, so that one busy flow cannot hold the thread from the others.
void UdpTransport::receive(int fd) {
    // What is left after 64 datagrams keeps the socket readable, so the next `serve` reports it
    // again.
    for (int batch = 0; batch < 64; ++batch) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromSize);
        const platform::Ipv4Endpoint source{from.sin_addr.s_addr, from.sin_port};
        void* handler = nullptr;
        void* context = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Looked up anew for each datagram, since the handler run for the previous one may
            // have closed the address object. A negative `got` ends the loop as well, usually
            // because the socket is empty.
            auto owner = bySocket.find(fd);
            if (owner == bySocket.end() || got < 0)
                return;
            AddressObject& object = objects[owner->second];
            handler = object.handler;
            context = object.context;
            // Until the core has passed the application's handler down (its controller may still be
            // asked about it), replies wait as in a socket's buffer; a full one drops them.
            if (handler == nullptr && object.waiting.size() < kMaxWaitingReplies)
                object.waiting.push_back(
                    {source, std::vector<uint8_t>(buffer.begin(), buffer.begin() + got)});
        }
        // Called with the lock released, so that the handler may send or close through this
        // transport. The buffer is reused for the next datagram, so the bytes hold only during the
        // call.
        if (handler != nullptr)
            indicate(handler, context, source, buffer.data(), static_cast<size_t>(got));
    }
}

// Hands over the replies that `receive` kept while an object had no handler. They are moved out
// under the lock and shown after it, in order of arrival for each object.
void UdpTransport::deliverWaiting() {
    std::vector<std::pair<kshim::FileObject*, WaitingReply>> ready;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& [file, object] : objects) {
            if (object.handler == nullptr)
                continue;
            for (WaitingReply& reply : object.waiting)
                ready.emplace_back(file, std::move(reply));
            // Moving the replies out leaves their emptied entries behind, which would otherwise be
            // delivered again and count towards the limit.
            object.waiting.clear();
        }
    }
    // Only this thread cleans address objects up, so each is still there for its handler.
    for (auto& [file, reply] : ready) {
        void* handler = nullptr;
        void* context = nullptr;
        {
            // Read again for each reply, so that a handler replaced since the replies were
            // collected is the one called.
            std::lock_guard<std::mutex> lock(mutex);
            handler = objects[file].handler;
            context = objects[file].context;
        }
        indicate(handler, context, reply.source, reply.bytes.data(), reply.bytes.size());
    }
}

void UdpTransport::indicate(void* handler, void* context, const platform::Ipv4Endpoint& from,
                            const uint8_t* bytes, size_t size) {
    auto source = ipTransportAddress(from);
    ULONG taken = 0;
    Irp* more = nullptr;
    const auto length = static_cast<ULONG>(size);
    // The same length is given as both indicated and available, which tells the handler that the
    // whole datagram is in the buffer. No options are passed.
    reinterpret_cast<PTDI_IND_RECEIVE_DATAGRAM>(handler)(context, static_cast<LONG>(source.size()),
                                                         source.data(), 0, nullptr, 0, length, length, &taken,
                                                         const_cast<uint8_t*>(bytes), &more);
    // A handler that asks for the datagram in a request of its own is not served: the daemon's
    // socket layer takes every datagram whole.
    if (more != nullptr)
        completeWith(more, STATUS_CANCELLED, 0);
}

void UdpTransport::cancelQueued() {
    std::deque<Irp*> batch;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set in the same locked step that empties the queue, so no send can slip in between and
        // stay uncompleted.
        cancelling = true;
        batch.swap(queued);
    }
    for (Irp* irp : batch)
        completeWith(irp, STATUS_CANCELLED, 0);
}

size_t UdpTransport::addressObjectCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return objects.size();
}

size_t UdpTransport::socketCount() {
    std::lock_guard<std::mutex> lock(mutex);
    // Counts sockets, not address objects: an object that has not sent yet is missing here but
    // included in `addressObjectCount`.
    return bySocket.size();
}

} // namespace zoclientd
