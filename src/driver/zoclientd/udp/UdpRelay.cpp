/*
 * Moves datagrams between address objects and real sockets through one epoll set. A send is queued
 * under the mutex and wakes the relay thread through an eventfd; serve() then takes the whole
 * queue, sends each datagram and completes its request. A readable socket leads through receive()
 * to indicate(), which calls the registered handler or reports that there is none, in which case
 * the reply is kept until a wake-up lets deliverWaiting() try again. The mutex guards the queue
 * and the cancelling flag, while the socket maps and the receive buffer have no lock and rely on
 * staying with the relay thread.
 */
#include "driver/zoclientd/udp/UdpRelay.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/io/Mdl.h"
#include "driver/zoclientd/transport/TransportAddressRecord.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zoclientd {

using namespace kshim;

namespace {

// The largest datagram IPv4 carries.
constexpr size_t kLargestDatagram = 65535;
// Datagrams read from one socket per round, so that one busy flow cannot hold the others.
constexpr int kReceiveBatch = 64;

// The result is stored before IoCompleteRequest, because the request may no longer be touched once
// that call is made.
void completeWith(Irp* irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

} // namespace

UdpRelay::UdpRelay(LowerTransport& lower)
    : lower(lower), epollFd(epoll_create1(EPOLL_CLOEXEC)), wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      buffer(kLargestDatagram) {
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.fd = wakeFd;
    if (epollFd < 0 || wakeFd < 0 || epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &interest) != 0)
        syslog(LOG_ERR, "the datagram relay cannot wait for its work: %s", std::strerror(errno));
}

// The socket map is walked without a lock, so serve() must not be running in another thread by
// now.
UdpRelay::~UdpRelay() {
    cancelQueued();
    for (const auto& [address, flow] : sockets)
        close(flow.fd);
    close(wakeFd);
    close(epollFd);
}

NTSTATUS UdpRelay::sendDatagram(FileObject* address, Irp* irp, const platform::Ipv4Endpoint& to,
                                ULONG length) {
    std::lock_guard<std::mutex> lock(mutex);
    if (cancelling)
        return STATUS_CANCELLED;
    if (queued.size() >= kMaxQueuedSends)
        return STATUS_SUCCESS;
    // Marked pending before it is queued, and both under the lock: once the lock is released the
    // relay thread may complete the request at any moment, so nothing here may touch it
    // afterwards.
    IoMarkIrpPending(irp);
    queued.push_back({address, irp, to, length});
    wake();
    return STATUS_PENDING;
}

void UdpRelay::wake() {
    const uint64_t one = 1;
    // EAGAIN means the eventfd counter is full, so it is readable already and the wake-up is not
    // lost.
    if (write(wakeFd, &one, sizeof one) < 0 && errno != EAGAIN)
        syslog(LOG_ERR, "cannot wake the datagram relay: %s", std::strerror(errno));
}

void UdpRelay::handlerRegistered() {
    wake();
}

void UdpRelay::serve() {
    epoll_event events[64];
    const int ready = epoll_wait(epollFd, events, 64, 0);
    for (int index = 0; index < ready; ++index) {
        if (events[index].data.fd != wakeFd) {
            receive(events[index].data.fd);
            continue;
        }
        uint64_t count = 0;
        // Reading resets the counter, so several wake-ups merge into one pass. It has to come
        // before the queue is taken: a send queued after the swap then raises the counter again
        // and brings another round.
        if (read(wakeFd, &count, sizeof count) < 0 && errno != EAGAIN)
            syslog(LOG_ERR, "the datagram relay lost its wake-up: %s", std::strerror(errno));
        sendQueued();
        deliverWaiting();
    }
}

UdpRelay::FlowSocket* UdpRelay::socketOf(FileObject* address) {
    auto found = sockets.find(address);
    if (found != sockets.end())
        return &found->second;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.fd = fd;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &interest) != 0) {
        close(fd);
        return nullptr;
    }
    // The maps are filled only once epoll watches the socket, so a failure above leaves no entry
    // behind. The pointer returned stays valid until forget() erases the entry, since map nodes do
    // not move.
    bySocket[fd] = address;
    ++held;
    FlowSocket& made = sockets[address];
    made.fd = fd;
    return &made;
}

void UdpRelay::sendQueued() {
    std::deque<QueuedSend> batch;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Taking the whole queue in one swap keeps the lock short and lets requests complete
        // without it; a completion that led back into sendDatagram() would otherwise lock the same
        // mutex twice.
        batch.swap(queued);
    }
    for (const QueuedSend& send : batch)
        sendOne(send);
}

void UdpRelay::sendOne(const QueuedSend& send) {
    const FlowSocket* flow = socketOf(send.address);
    if (flow == nullptr) {
        syslog(LOG_WARNING, "no socket for a datagram: %s", std::strerror(errno));
        completeWith(send.irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        return;
    }
    std::vector<uint8_t> bytes = gatherMdlChain(send.irp->MdlAddress);
    // The caller's length can shorten the datagram but not extend it: a 1500-byte chain with
    // length 512 sends 512 bytes, and one of 100 bytes with length 512 sends 100.
    bytes.resize(std::min<size_t>(bytes.size(), send.length));
    const sockaddr_in address = platform::toSockaddr(send.to);
    // A full socket buffer drops the datagram, as the network may; the application learns of it as
    // it would of a loss.
    const ssize_t sent = sendto(flow->fd, bytes.data(), bytes.size(), MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
    completeWith(send.irp, STATUS_SUCCESS, sent < 0 ? 0 : static_cast<ULONG_PTR>(sent));
}

void UdpRelay::receive(int fd) {
    auto owner = bySocket.find(fd);
    // An event can outlive its socket when forget() ran earlier in the same serve() round; without
    // an owner it is ignored.
    if (owner == bySocket.end())
        return;
    FileObject* address = owner->second;
    // The socket is watched level-triggered, so datagrams left after a full batch make readyFd()
    // readable again and are read in the next round.
    for (int round = 0; round < kReceiveBatch; ++round) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromSize);
        // A negative result, normally an empty socket queue, ends the batch. Zero is a valid
        // datagram without payload and is passed on.
        if (got < 0)
            return;
        const platform::Ipv4Endpoint source{from.sin_addr.s_addr, from.sin_port};
        if (indicate(address, source, buffer.data(), static_cast<size_t>(got)))
            continue;
        // The bytes are copied because the next recvfrom() overwrites the shared buffer.
        std::deque<WaitingReply>& waiting = sockets[address].waiting;
        if (waiting.size() < kMaxWaitingReplies)
            waiting.push_back({source, std::vector<uint8_t>(buffer.begin(), buffer.begin() + got)});
    }
}

void UdpRelay::deliverWaiting() {
    for (auto& [address, flow] : sockets) {
        // A reply is removed only after the handler was called with it, so the data stays valid
        // during the call. The first failure ends this address object's turn and keeps its replies
        // in order.
        while (!flow.waiting.empty() &&
               indicate(address, flow.waiting.front().source, flow.waiting.front().bytes.data(),
                        flow.waiting.front().bytes.size()))
            flow.waiting.pop_front();
    }
}

bool UdpRelay::indicate(FileObject* address, const platform::Ipv4Endpoint& from, const uint8_t* bytes,
                        size_t size) {
    void* context = nullptr;
    auto handler = reinterpret_cast<PTDI_IND_RECEIVE_DATAGRAM>(
        lower.eventHandler(address, TDI_EVENT_RECEIVE_DATAGRAM, &context));
    if (handler == nullptr)
        return false;
    auto source = transportAddressRecord(from);
    ULONG taken = 0;
    Irp* more = nullptr;
    const auto length = static_cast<ULONG>(size);
    // The indicated and the available length are equal, so the handler sees the whole datagram in
    // one call. Its status and the taken count are not looked at: once a handler was called, the
    // datagram counts as delivered.
    handler(context, static_cast<LONG>(source.size()), source.data(), 0, nullptr, 0, length, length, &taken,
            const_cast<uint8_t*>(bytes), &more);
    // A handler that asks for the datagram in a request of its own is not served: the daemon's
    // socket layer takes every datagram whole.
    if (more != nullptr)
        completeWith(more, STATUS_CANCELLED, 0);
    return true;
}

void UdpRelay::forget(FileObject* address) {
    auto found = sockets.find(address);
    if (found != sockets.end()) {
        // The descriptor leaves the map before it is closed, because the system may give the same
        // number to the next socket. Closing it also ends epoll's watch.
        bySocket.erase(found->second.fd);
        close(found->second.fd);
        sockets.erase(found);
        --held;
    }
    std::vector<Irp*> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Sends of this address object must leave the queue too, or sendOne() would make a new
        // socket for an object that is closing. The others keep their order.
        for (auto it = queued.begin(); it != queued.end();) {
            if (it->address == address) {
                dropped.push_back(it->irp);
                it = queued.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Irp* irp : dropped)
        completeWith(irp, STATUS_CANCELLED, 0);
}

void UdpRelay::cancelQueued() {
    std::deque<QueuedSend> batch;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The flag is set under the same lock that empties the queue, so no send can slip in
        // between; it is not cleared again, and later sends are refused with STATUS_CANCELLED.
        cancelling = true;
        batch.swap(queued);
    }
    for (const QueuedSend& send : batch)
        completeWith(send.irp, STATUS_CANCELLED, 0);
}

} // namespace zoclientd
