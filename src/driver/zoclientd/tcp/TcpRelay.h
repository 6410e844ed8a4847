#pragma once

// The daemon's TCP path. The kernel redirects other programs' new TCP connections to this
// relay's loopback listener. For each one it names the application (its original destination and
// its process, from the kernel) and then, as that application's socket layer would, makes the core
// create an address object and an endpoint, associate them and connect to the original
// destination in the application's name. When the core passes the connect down, the relay connects
// without blocking to where it says (the tunnel's listener from 127.0.0.x and the application's own
// port, or the original destination), lets the core send its header first, and then relays both
// ways with splice(2). A connect the core rejects or gives up, or that is not through within the
// connect time-out, resets the application's connection. A connect of its own that a stale redirect
// took back to its own listener is made again.
//
// The relay's descriptors are every user's: each user has a share of connections passed on at
// once, the next ones wait in that user's line, and when descriptors run short the oldest
// connection of the user holding the most goes before another user's connection waits. A
// connection's user is what the kernel says of its socket; its process is looked for only at its
// turn, so that connections past their user's line are refused without a look at any process; a
// look that reads all its budget without finding it goes on at that user's next turn. One that
// waits, for room or for its process, longer than a bound is reset. The relay counts the descriptors it holds
// and asks the kernel only its limit once per pass, so that the count costs the same however high the limit
// and however near it the relay is. A connection whose application ended its side is asked after now and then
// (TCP keepalive on the application's socket), so that one whose application is gone ends though the far side
// keeps it.

#include "driver/zoclientd/DaemonLimits.h"
#include "driver/zoclientd/RelayLoop.h"
#include "driver/zoclientd/tcp/ConnectionShares.h"
#include "driver/zoclientd/tcp/TcpConnection.h"
#include "driver/zoclientd/transport/LowerTransport.h"
#include "driver/zoclientd/transport/TransportRequests.h"
#include "platform/net/SocketHolders.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace zoclientd {

class TcpRelay : public TransportRequests {
public:
    // holders: where the process behind each connection is looked for (tests count its reads).
    explicit TcpRelay(LowerTransport& transport, const DaemonLimits& limits = {},
                      std::shared_ptr<platform::SocketHolders> holders = nullptr);
    // The descriptors the limit leaves the relay beside the datagram flows and a spare.
    static size_t descriptorsWithin(uint64_t descriptorLimit, size_t flows);
    // Descriptors the daemon's other parts open and close meanwhile (the datagram flows' sockets),
    // counted with the relay's own; set before start.
    void countAlso(std::function<size_t()> held) { othersHeld = std::move(held); }
    ~TcpRelay() override;
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    // Listens on 127.0.0.1, where the kernel's redirect of local traffic leads, at the port (0: one
    // the system picks) and starts the loop. False with errno.
    bool start(uint16_t port = 0);
    uint16_t port() const { return listenPort; }
    // Stops the loop and resets every connection still relayed.
    void stop();
    size_t connectionCount() const { return live.load(); }

    kshim::NTSTATUS connect(kshim::FileObject* endpoint, kshim::Irp* irp,
                            const platform::Ipv4Endpoint& remote) override;
    kshim::NTSTATUS send(kshim::FileObject* endpoint, kshim::Irp* irp, kshim::ULONG length) override;
    kshim::NTSTATUS disconnect(kshim::FileObject* endpoint, kshim::Irp* irp) override;

private:
    void onEvents(uint64_t key, uint32_t events);
    void acceptAll();
    bool makeRoomToAccept();
    void pauseAccepting();
    void resumeAccepting();
    void lookForRoomLater();
    void admit(int socket);
    void startWaiting();
    bool roomToStart() const;
    // Reads the limit, and what the daemon holds beside the relay's connections when it holds none.
    void countRoom();
    size_t descriptorsFree() const;
    void resetLongWaiting(std::chrono::steady_clock::time_point now);
    void startConnection(uint32_t owner, const ConnectionShares::Waiting& waiting);
    bool openObjects(TcpConnection& connection);
    // Gives up the connects past their deadline and looks again for room when that was asked.
    void timerFired();
    void armTimer();
    void startConnect(uint64_t id, kshim::Irp* irp, platform::Ipv4Endpoint remote);
    // Opens the connection's own socket toward `remote` and watches it; false with errno.
    bool connectRemote(TcpConnection& connection, const platform::Ipv4Endpoint& remote);
    void connectFinished(TcpConnection& connection);
    // Whether the connect went to this relay's own listener by a stale redirect, which is dropped.
    bool takenByRedirect(TcpConnection& connection);
    void answered(uint64_t id, kshim::NTSTATUS status);
    void relay(TcpConnection& connection, uint32_t events, bool remoteSide);
    void rewatch(TcpConnection& connection);
    void end(uint64_t id);
    TcpConnection* find(uint64_t id);
    uint64_t idOf(kshim::FileObject* endpoint);

    LowerTransport& transport;
    const std::chrono::milliseconds waitingTimeout;
    const std::chrono::milliseconds connectTimeout;
    const std::chrono::milliseconds roomRetryDelay;
    const std::chrono::milliseconds applicationProbe;
    std::shared_ptr<RelayLoop> loop;
    int listener = -1;
    int timer = -1; // fires at the first connect deadline or the next look for room
    uint16_t listenPort = 0;
    bool accepting = true;
    uint64_t nextId = 1;
    std::atomic<size_t> live{0};
    ConnectionShares shares;
    bool starting = false;
    // Connects under way by deadline, oldest first (one time-out for all); an entry whose
    // connection has moved on is passed over.
    std::deque<std::pair<std::chrono::steady_clock::time_point, uint64_t>> deadlines;
    // When the room for waiting connections is looked at again, while none was found.
    std::optional<std::chrono::steady_clock::time_point> roomRetry;
    // When the owners whose connection's process was not found within a look-up's budget have
    // their next turn.
    std::optional<std::chrono::steady_clock::time_point> lookUpRetry;
    std::chrono::steady_clock::time_point lastCrowdLog{};
    std::chrono::steady_clock::time_point lastWaitLog{};
    uint64_t limitInForce = 0;
    // Open beside the relay's connections, its own listener and timer among them.
    size_t fixedHeld = 0;
    std::function<size_t()> othersHeld = [] { return size_t{0}; };
    std::shared_ptr<platform::SocketHolders> holders;
    // The process behind each user's last connection: most often it makes the next one too.
    std::map<uint32_t, int> lastHolders;
    // The loop thread's own.
    std::map<uint64_t, std::unique_ptr<TcpConnection>> connections;
    // Read by the core's threads as it passes requests down.
    std::mutex mutex;
    std::map<kshim::FileObject*, uint64_t> endpoints;
};

} // namespace zoclientd
