#pragma once

// The UDP side of the lower transport, made of real sockets: the datagrams the core passes down
// on an address object leave from one socket of the daemon per address object, made at the first
// send, and replies to that socket are shown to the handler registered on the address object (the
// core's wrapper of the application's handler). Until that handler is there (the core may still
// be asking its controller about it), replies wait.
//
// Sends arrive in any thread (the controller's answer resumes a held send in the control thread);
// the sockets belong to one relay thread, which waits for readyFd() and then calls serve(): sends
// are queued for it with a wake-up. No lock is held while a request completes or a handler runs.

#include "driver/zoclientd/transport/LowerTransport.h"
#include "driver/zoclientd/transport/TransportRequests.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace zoclientd {

class UdpRelay : public TransportRequests {
public:
    // A send queued while this many wait is dropped, as a full network queue drops it: the relay
    // thread sends far faster than controllers answer, so only a stalled thread reaches it.
    static constexpr size_t kMaxQueuedSends = 4096;
    // Replies that come before the application's handler is registered wait for it, at most this
    // many per address object (a socket's buffer of small datagrams); more are dropped.
    static constexpr size_t kMaxWaitingReplies = 32;

    explicit UdpRelay(LowerTransport& lower);
    // Queued sends complete as cancelled.
    ~UdpRelay() override;
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    kshim::NTSTATUS sendDatagram(kshim::FileObject* address, kshim::Irp* irp,
                                 const platform::Ipv4Endpoint& to, kshim::ULONG length) override;

    // Readable when serve() has work: queued sends, replies, or a handler newly registered.
    int readyFd() const { return epollFd; }
    // Relay thread, without waiting.
    void serve();
    // Any thread: a handler was registered, so waiting replies may be shown.
    void handlerRegistered();
    // Relay thread: the address object is closing; its socket and what waits for it go.
    void forget(kshim::FileObject* address);
    // Completes every queued send as cancelled, now and for any queued later.
    void cancelQueued();
    size_t socketCount() const { return sockets.size(); }
    // The same, for any thread: what the daemon's other parts count of its descriptors.
    size_t socketsHeld() const { return held.load(); }

private:
    struct QueuedSend {
        kshim::FileObject* address;
        kshim::Irp* irp;
        platform::Ipv4Endpoint to;
        kshim::ULONG length;
    };
    struct WaitingReply {
        platform::Ipv4Endpoint source;
        std::vector<uint8_t> bytes;
    };
    struct FlowSocket {
        int fd = -1;
        std::deque<WaitingReply> waiting;
    };

    void wake();
    void sendQueued();
    void sendOne(const QueuedSend& send);
    void receive(int fd);
    void deliverWaiting();
    // False when no handler is registered on the address object.
    bool indicate(kshim::FileObject* address, const platform::Ipv4Endpoint& from, const uint8_t* bytes,
                  size_t size);
    // The address object's socket, made and watched on first use; none on failure.
    FlowSocket* socketOf(kshim::FileObject* address);

    LowerTransport& lower;
    const int epollFd;
    const int wakeFd;
    std::vector<uint8_t> buffer;
    // The relay thread's own.
    std::map<kshim::FileObject*, FlowSocket> sockets;
    std::map<int, kshim::FileObject*> bySocket;
    std::atomic<size_t> held{0};
    std::mutex mutex;
    std::deque<QueuedSend> queued;
    bool cancelling = false;
};

} // namespace zoclientd
