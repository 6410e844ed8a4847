#pragma once

// The transport "\Device\Udp" below the core, made of real sockets: an address object is a record
// of the application's own end (shown to the core, never bound), and the datagrams the core
// passes down leave from one socket of the daemon per address object, made at the first send.
// Replies to that socket are shown to the handler the core registered on the address object.
// The device exists from construction, so the core can attach to it when it loads.

#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/DriverObject.h"
#include "driver/kshim/io/Irp.h"
#include "driver/kshim/tdi/TdiEvents.h"
#include "platform/net/Resolve.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace zoclientd {

// Requests arrive in any thread (the controller's answer resumes a held send in the control
// thread); the sockets belong to one relay thread, which waits for readyFd() and then calls
// serve(): sends are queued for it with a wake-up. No lock is held while a request completes or a
// handler runs.
class UdpTransport {
public:
    // A send queued while this many wait is dropped, as a full network queue drops it: the relay
    // thread sends far faster than controllers answer, so only a stalled thread reaches it.
    static constexpr size_t kMaxQueuedSends = 4096;
    // Replies that come before the application's handler is registered wait for it, at most this
    // many per address object (a socket's buffer of small datagrams); more are dropped.
    static constexpr size_t kMaxWaitingReplies = 32;

    UdpTransport();
    // Queued sends complete as cancelled; the core must have been unloaded or its objects closed.
    ~UdpTransport();
    UdpTransport(const UdpTransport&) = delete;
    UdpTransport& operator=(const UdpTransport&) = delete;

    // Readable when serve() has work: queued sends or replies.
    int readyFd() const { return epollFd; }
    // Relay thread, without waiting: sends what is queued, completing each request, and shows the
    // replies waiting on its sockets to their address objects' handlers.
    void serve();
    // Completes every queued send as cancelled, now and for any queued later.
    void cancelQueued();
    size_t addressObjectCount();
    size_t socketCount();

private:
    struct WaitingReply {
        platform::Ipv4Endpoint source;
        std::vector<uint8_t> bytes;
    };
    struct AddressObject {
        platform::Ipv4Endpoint local;
        std::deque<WaitingReply> waiting;
        void* handler = nullptr; // TDI_EVENT_RECEIVE_DATAGRAM's, as registered
        void* context = nullptr;
        int socket = -1;
    };
    friend struct UdpTransportDispatch;

    kshim::NTSTATUS dispatch(kshim::Irp* irp);
    void sendQueued();
    void receive(int fd);
    void deliverWaiting();
    void indicate(void* handler, void* context, const platform::Ipv4Endpoint& from, const uint8_t* bytes,
                  size_t size);
    kshim::NTSTATUS create(kshim::Irp* irp, kshim::IoStackLocation* stack);
    void cleanup(kshim::FileObject* file);
    kshim::NTSTATUS transportRequest(kshim::Irp* irp, kshim::IoStackLocation* stack);
    kshim::NTSTATUS query(const AddressObject& object, kshim::Irp* irp, kshim::IoStackLocation* stack);
    // Under the lock: the object's socket, made and registered on first use; -1 on failure.
    int socketOf(AddressObject& object);
    void sendOne(kshim::Irp* irp);

    const int epollFd;
    const int wakeFd;
    std::vector<uint8_t> buffer;
    std::unique_ptr<kshim::DriverObject> driver;
    kshim::Device* device = nullptr;
    std::mutex mutex;
    std::map<kshim::FileObject*, AddressObject> objects;
    std::map<int, kshim::FileObject*> bySocket;
    std::deque<kshim::Irp*> queued;
    bool cancelling = false;
};

} // namespace zoclientd
