#include "driver/zoclientd/tcp/TcpRelay.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/io/Mdl.h"
#include "driver/kshim/tdi/TdiEvents.h"
#include "driver/zoclientd/rules/OwnTraffic.h"
#include "platform/net/ConnectionOrigin.h"
#include "platform/net/SocketOptions.h"
#include "platform/net/SocketPeer.h"
#include "platform/system/DescriptorLimit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zoclientd {

using namespace kshim;

namespace {

constexpr uint64_t LISTENER_KEY = 0;
constexpr uint64_t TIMER_KEY = 1; // the key of the remote side of connection 0, which never exists
// Connections taken per wake-up of the listener.
constexpr int ACCEPTS_PER_PASS = 64;
// Descriptors a connection takes beyond its accepted socket: its own socket and two pipes.
constexpr unsigned DESCRIPTORS_TO_RELAY = ConnectionShares::kDescriptorsEach - 1;
// Kept free for the control side and the core's own needs.
constexpr unsigned DESCRIPTORS_SPARE = 16;
// Crowding is said at most this often, so that a flood cannot flood the log.
constexpr std::chrono::seconds CROWD_LOG_INTERVAL{10};
// Between an owner's turns at finding a connection's process when one look-up's budget ran out.
constexpr std::chrono::milliseconds LOOK_UP_PACE{2};
// Below this many free descriptors no connection is accepted before room is made for it.
constexpr unsigned ACCEPT_RESERVE = DESCRIPTORS_SPARE / 2 + 1;
// Loopback sources tried for one connection to the tunnel's listener: 127.0.0.1 and on.
constexpr uint32_t LOOPBACK_SOURCES = 16;
// Connects made again after a stale redirect took them; each drops the entry that did.
constexpr unsigned MOST_RECONNECTS = 4;

uint64_t keyOf(uint64_t id, bool remote) {
    return id << 1 | (remote ? 1 : 0);
}

bool operator==(const platform::Ipv4Endpoint& a, const platform::Ipv4Endpoint& b) {
    return a.address == b.address && a.port == b.port;
}

sockaddr_in socketAddress(const platform::Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = endpoint.address;
    address.sin_port = endpoint.port;
    return address;
}

NTSTATUS statusOfError(int error) {
    return error == ECONNREFUSED ? ::STATUS_CONNECTION_REFUSED : STATUS_UNSUCCESSFUL;
}

NTSTATUS completeNow(Irp* irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// A non-blocking connect under way, or -1 with errno. To the tunnel's listener the connection
// comes from 127.0.0.x and the application's own port, which is how the tunnel pairs it; another
// program holding that end on 127.0.0.1 moves it to the next loopback address.
int connectFrom(const platform::Ipv4Endpoint& to, const platform::Ipv4Endpoint* source) {
    const sockaddr_in target = socketAddress(to);
    for (uint32_t host = 1; host <= LOOPBACK_SOURCES; ++host) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        // As the application's: the far side learns of any end but the application's own as a reset.
        platform::setResetOnClose(fd);
        if (source != nullptr) {
            const int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            const sockaddr_in from = socketAddress({htonl(INADDR_LOOPBACK - 1 + host), source->port});
            if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
                const int error = errno;
                close(fd);
                errno = error;
                if (error == EADDRINUSE)
                    continue;
                return -1;
            }
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 ||
            errno == EINPROGRESS)
            return fd;
        const int error = errno;
        close(fd);
        errno = error;
        if (source == nullptr || error != EADDRNOTAVAIL)
            return -1;
    }
    return -1;
}

// The application's receive handler: it takes what it is shown.
NTSTATUS applicationReceive(void*, CONNECTION_CONTEXT, ULONG, ULONG indicated, ULONG, ULONG* taken, void*,
                            Irp** more) {
    *taken = indicated;
    *more = nullptr;
    return STATUS_SUCCESS;
}

} // namespace

TcpRelay::TcpRelay(LowerTransport& transport, const DaemonLimits& limits,
                   std::shared_ptr<platform::SocketHolders> holders)
    : transport(transport), waitingTimeout(limits.waitingTimeout), connectTimeout(limits.connectTimeout),
      roomRetryDelay(limits.roomRetry), applicationProbe(limits.applicationProbe),
      loop(std::make_shared<RelayLoop>([this](uint64_t key, uint32_t events) { onEvents(key, events); })),
      shares(
          {limits.connectionsPerOwner, limits.connectsPerOwner, limits.waitingPerOwner,
           descriptorsWithin(platform::raiseDescriptorLimit(DaemonLimits::kDescriptorLimit), limits.flows)}),
      holders(holders != nullptr ? std::move(holders) : std::make_shared<platform::SocketHolders>()) {}

size_t TcpRelay::descriptorsWithin(uint64_t descriptorLimit, size_t flows) {
    const uint64_t taken = DESCRIPTORS_SPARE + flows;
    return descriptorLimit > taken ? static_cast<size_t>(descriptorLimit - taken) : 0;
}

TcpRelay::~TcpRelay() {
    stop();
}

bool TcpRelay::start(uint16_t port) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return false;
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at = socketAddress({htonl(INADDR_LOOPBACK), htons(port)});
    socklen_t length = sizeof at;
    if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener, SOMAXCONN) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        return false;
    listenPort = ntohs(at.sin_port);
    timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    return timer >= 0 && loop->start() && loop->watch(listener, EPOLLIN, LISTENER_KEY) &&
           loop->watch(timer, EPOLLIN, TIMER_KEY);
}

void TcpRelay::stop() {
    loop->stop();
    loop->runPending();
    // Armed to reset when accepted.
    for (const int waiting : shares.takeAllWaiting())
        close(waiting);
    while (!connections.empty())
        end(connections.begin()->first);
    if (listener >= 0)
        close(listener);
    listener = -1;
    if (timer >= 0)
        close(timer);
    timer = -1;
}

TcpConnection* TcpRelay::find(uint64_t id) {
    auto found = connections.find(id);
    return found == connections.end() ? nullptr : found->second.get();
}

uint64_t TcpRelay::idOf(FileObject* endpoint) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = endpoints.find(endpoint);
    return found == endpoints.end() ? 0 : found->second;
}

void TcpRelay::onEvents(uint64_t key, uint32_t events) {
    if (key == LISTENER_KEY) {
        acceptAll();
        return;
    }
    if (key == TIMER_KEY) {
        timerFired();
        return;
    }
    TcpConnection* connection = find(key >> 1);
    if (connection == nullptr)
        return;
    if (connection->state == TcpConnection::State::Connecting && (key & 1) != 0)
        connectFinished(*connection);
    else if (connection->state == TcpConnection::State::Relaying)
        relay(*connection, events, (key & 1) != 0);
}

void TcpRelay::acceptAll() {
    countRoom();
    for (int count = 0; count < ACCEPTS_PER_PASS; ++count) {
        // A connection is accepted while it leaves half the spare, below the room a connection
        // needs to start, so that its user is known and it waits in that user's line or takes
        // another user's room. Whose the next one is shows only once accepted: at the reserve
        // room is made from the largest holders first, so that another user's connection is not
        // left in the kernel's queue behind theirs. Only when nobody holds enough to give (the
        // limit lowered from outside) the kernel's queue holds the next ones until room comes.
        // Connections passed on take their own socket and pipes only once answered: their room
        // stays theirs (counted as taken), or accepting would spend it and leave them, and the
        // control side, none.
        if (descriptorsFree() < ACCEPT_RESERVE && !makeRoomToAccept()) {
            pauseAccepting();
            return;
        }
        const int socket = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket >= 0) {
            // Armed at once, so that the application learns of any end but the far side's own as a
            // reset, the daemon dying included; only that end, passed on, disarms it.
            platform::setResetOnClose(socket);
            admit(socket);
            continue;
        }
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            pauseAccepting();
        return;
    }
}

bool TcpRelay::makeRoomToAccept() {
    const auto now = std::chrono::steady_clock::now();
    const bool say = now - lastCrowdLog >= CROWD_LOG_INTERVAL;
    if (const std::optional<int> newest = shares.takeNewestOfLongestLine()) {
        if (say)
            syslog(LOG_WARNING, "relay: no descriptors left; the newest waiting connections of the "
                                "longest lines are reset");
        close(*newest); // armed to reset when accepted
    } else if (const std::optional<uint64_t> oldest = shares.oldestOfLargestHolder()) {
        if (say)
            syslog(LOG_WARNING, "relay: no descriptors left; the oldest connections of the user holding "
                                "the most are reset");
        end(*oldest);
    } else {
        return false;
    }
    if (say)
        lastCrowdLog = now;
    return true;
}

void TcpRelay::pauseAccepting() {
    if (!accepting)
        return;
    syslog(LOG_WARNING, "relay: descriptors run short; new connections wait until one ends");
    accepting = false;
    loop->modify(listener, 0, LISTENER_KEY);
    lookForRoomLater();
}

void TcpRelay::resumeAccepting() {
    if (accepting || listener < 0)
        return;
    accepting = true;
    loop->modify(listener, EPOLLIN, LISTENER_KEY);
}

void TcpRelay::lookForRoomLater() {
    if (roomRetry)
        return;
    roomRetry = std::chrono::steady_clock::now() + roomRetryDelay;
    armTimer();
}

void TcpRelay::admit(int socket) {
    platform::SocketPeer peer;
    platform::Ipv4Endpoint source;
    platform::Ipv4Endpoint original;
    // Only a connection the kernel redirected names an application; any other is reset, one that
    // came straight to this listener (its destination on loopback, or the relay's own) first of all.
    // The application's own port, which the tunnel pairs by, may differ from the one this socket sees:
    // the address translation moves it when an earlier connection's answer still holds that one.
    if (!platform::connectionOrigin(socket, source, original) || isLoopback(original) ||
        !platform::redirectedSocket(source, original, peer)) {
        syslog(LOG_NOTICE, "relay: a connection names no application the table redirected; reset");
        close(socket); // armed to reset when accepted
        return;
    }
    const ConnectionShares::Waiting waiting{socket, peer.inode, source, original,
                                            std::chrono::steady_clock::now()};
    const bool noneWaited = !shares.anyWaiting();
    if (!shares.wait(peer.uid, waiting)) {
        // The user's own line is full: its connects hang or it floods; only its connection goes.
        const auto now = std::chrono::steady_clock::now();
        if (now - lastCrowdLog >= CROWD_LOG_INTERVAL) {
            syslog(LOG_WARNING, "relay: uid %u has the most connections waiting; its newest are reset",
                   peer.uid);
            lastCrowdLog = now;
        }
        close(socket); // armed to reset when accepted
        return;
    }
    startWaiting();
    // The first to wait sets the first waiting deadline; later ones come after it.
    if (noneWaited && shares.anyWaiting())
        armTimer();
}

// Each connection passed on must still find the descriptors it will take. When they run short,
// the oldest connection of the user holding the most goes for another user's; a user holding the
// most waits until one of its own ends.
bool TcpRelay::roomToStart() const {
    return descriptorsFree() >= DESCRIPTORS_SPARE + DESCRIPTORS_TO_RELAY;
}

// What the daemon holds beside the relay's connections is counted only when it holds none (then
// the count costs little): the control side's own come and go within the spare.
void TcpRelay::countRoom() {
    limitInForce = platform::descriptorLimit();
    if (connections.empty() && !shares.anyWaiting()) {
        const size_t open = platform::openDescriptors();
        const size_t others = othersHeld();
        fixedHeld = open > others ? open - others : 0;
    }
}

// Each connection passed on or relayed counts as all it will hold; each waiting one its socket.
size_t TcpRelay::descriptorsFree() const {
    const uint64_t held =
        fixedHeld + othersHeld() + ConnectionShares::kDescriptorsEach * connections.size() + shares.waiting();
    return limitInForce > held ? static_cast<size_t>(limitInForce - held) : 0;
}

void TcpRelay::resetLongWaiting(std::chrono::steady_clock::time_point now) {
    const std::vector<ConnectionShares::Waiting> overdue = shares.takeWaitingSince(now - waitingTimeout);
    if (overdue.empty())
        return;
    if (now - lastWaitLog >= CROWD_LOG_INTERVAL) {
        const auto lookedFor =
            std::count_if(overdue.begin(), overdue.end(),
                          [](const ConnectionShares::Waiting& waiting) { return waiting.lookedFor; });
        syslog(LOG_WARNING,
               "relay: %zu connections waited longer than %lld ms, %zu for room while others held it and %zu "
               "for their process among all their user holds; reset",
               overdue.size(), static_cast<long long>(waitingTimeout.count()),
               overdue.size() - static_cast<size_t>(lookedFor), static_cast<size_t>(lookedFor));
        lastWaitLog = now;
    }
    for (const ConnectionShares::Waiting& waiting : overdue)
        close(waiting.socket); // armed to reset when accepted
}

void TcpRelay::startWaiting() {
    if (starting)
        return;
    starting = true;
    while (const std::optional<uint32_t> owner = shares.nextOwner()) {
        if (roomToStart()) {
            startConnection(*owner, shares.take(*owner));
            continue;
        }
        const std::optional<uint64_t> oldest = shares.oldestOfLargerHolder(*owner);
        if (!oldest) {
            lookForRoomLater();
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastCrowdLog >= CROWD_LOG_INTERVAL) {
            syslog(LOG_WARNING,
                   "relay: descriptors run short; the oldest connections of the user holding the "
                   "most are reset for another user's");
            lastCrowdLog = now;
        }
        end(*oldest);
    }
    starting = false;
}

void TcpRelay::startConnection(uint32_t owner, const ConnectionShares::Waiting& waiting) {
    // What the user's earlier connections cost to find is kept: its next process look-up is paid here,
    // at its turn, and costs what is new since.
    const auto likely = lastHolders.find(owner);
    const int process =
        holders->holderOf(waiting.inode, owner, likely == lastHolders.end() ? 0 : likely->second);
    if (process == platform::SocketHolders::kNotYet) {
        // Its user holds more than one look-up reads: the connection keeps its place and its time
        // waited, the look-up goes on at the user's next turn while others' connections go, and
        // only the wait bound ends it.
        shares.lookUpLater(owner, waiting);
        if (!lookUpRetry) {
            lookUpRetry = std::chrono::steady_clock::now() + LOOK_UP_PACE;
            armTimer();
        }
        return;
    }
    if (process <= 0 || heldByDaemon(process)) {
        // Gone while it waited, or the daemon's own: nobody to relay it for.
        syslog(LOG_NOTICE, "relay: a connection of uid %u has no process behind it any more; reset", owner);
        close(waiting.socket); // armed to reset when accepted
        return;
    }
    // One entry per user that connected.
    lastHolders[owner] = process;
    const uint64_t id = nextId++;
    auto connection =
        std::make_unique<TcpConnection>(id, waiting.socket, static_cast<uint32_t>(process), applicationProbe);
    connection->source = waiting.source;
    connection->original = waiting.original;
    ++live;
    shares.started(owner, id);
    TcpConnection& admitted = *connection;
    connections[id] = std::move(connection);
    if (!openObjects(admitted)) {
        end(id);
        return;
    }
    std::shared_ptr<RelayLoop> owningLoop = loop;
    admitted.layer.connect(admitted.endpoint, admitted.original,
                           [owningLoop, this, id](NTSTATUS status, ULONG_PTR) {
                               owningLoop->post([this, id, status] { answered(id, status); });
                           });
}

// The address object (the application's own end-point), the endpoint, their association and the
// application's receive handler, each as the socket layer makes them.
bool TcpRelay::openObjects(TcpConnection& connection) {
    connection.address = connection.layer.openAddress(6, connection.source);
    connection.endpoint = connection.layer.openEndpoint(
        6, reinterpret_cast<CONNECTION_CONTEXT>(static_cast<uintptr_t>(connection.id)));
    if (connection.address == nullptr || connection.endpoint == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        endpoints[connection.endpoint] = connection.id;
    }
    auto verdict = std::make_shared<std::atomic<NTSTATUS>>(STATUS_PENDING);
    auto record = [verdict](NTSTATUS status, ULONG_PTR) { verdict->store(status); };
    connection.layer.associate(connection.endpoint, connection.address, record);
    if (verdict->load() != STATUS_SUCCESS)
        return false;
    verdict->store(STATUS_PENDING);
    connection.layer.setEventHandler(connection.address, TDI_EVENT_RECEIVE,
                                     reinterpret_cast<void*>(&applicationReceive), nullptr, record);
    return verdict->load() == STATUS_SUCCESS;
}

NTSTATUS TcpRelay::connect(FileObject* endpoint, Irp* irp, const platform::Ipv4Endpoint& remote) {
    const uint64_t id = idOf(endpoint);
    if (id == 0)
        return ::STATUS_INVALID_CONNECTION;
    IoMarkIrpPending(irp);
    if (!loop->post([this, id, irp, remote] { startConnect(id, irp, remote); })) {
        completeNow(irp, STATUS_CANCELLED);
        return STATUS_PENDING;
    }
    return STATUS_PENDING;
}

void TcpRelay::startConnect(uint64_t id, Irp* irp, platform::Ipv4Endpoint remote) {
    TcpConnection* connection = find(id);
    if (connection == nullptr || connection->state != TcpConnection::State::Asking) {
        completeNow(irp, ::STATUS_INVALID_CONNECTION);
        return;
    }
    if (!connectRemote(*connection, remote)) {
        syslog(LOG_NOTICE, "relay: cannot connect for process %u: %s", connection->layer.processId,
               std::strerror(errno));
        completeNow(irp, statusOfError(errno));
        return;
    }
    connection->state = TcpConnection::State::Connecting;
    connection->connecting = irp;
    deadlines.emplace_back(std::chrono::steady_clock::now() + connectTimeout, id);
    if (deadlines.size() == 1)
        armTimer();
}

bool TcpRelay::connectRemote(TcpConnection& connection, const platform::Ipv4Endpoint& remote) {
    const bool toTunnel = !(remote == connection.original) && isLoopback(remote);
    const int fd = connectFrom(remote, toTunnel ? &connection.source : nullptr);
    if (fd < 0)
        return false;
    connection.remote = fd;
    connection.remoteTo = remote;
    // The redirect takes no loopback destination.
    if (!isLoopback(remote)) {
        sockaddr_in own{};
        socklen_t size = sizeof own;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) == 0)
            connection.remoteFrom = {own.sin_addr.s_addr, own.sin_port};
    }
    loop->watch(fd, EPOLLOUT, keyOf(connection.id, true));
    return true;
}

// A destination that drops connects would otherwise hold them for the kernel's minutes of tries.
void TcpRelay::timerFired() {
    uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t got = read(timer, &expirations, sizeof expirations);
    const auto now = std::chrono::steady_clock::now();
    while (!deadlines.empty() && deadlines.front().first <= now) {
        const uint64_t id = deadlines.front().second;
        deadlines.pop_front();
        TcpConnection* connection = find(id);
        if (connection == nullptr || connection->state != TcpConnection::State::Connecting ||
            connection->connecting == nullptr)
            continue;
        syslog(LOG_DEBUG, "relay: a connect of process %u is not through in time: given up",
               connection->layer.processId);
        loop->modify(connection->remote, 0, keyOf(id, true));
        Irp* irp = connection->connecting;
        connection->connecting = nullptr;
        completeNow(irp, statusOfError(ETIMEDOUT));
    }
    if (roomRetry && *roomRetry <= now) {
        roomRetry.reset();
        countRoom();
        resumeAccepting();
        startWaiting();
    }
    if (lookUpRetry && *lookUpRetry <= now) {
        lookUpRetry.reset();
        shares.resumeLookUps();
        startWaiting();
    }
    resetLongWaiting(now);
    armTimer();
}

void TcpRelay::armTimer() {
    itimerspec at{};
    std::optional<std::chrono::steady_clock::time_point> first;
    const auto consider = [&first](std::optional<std::chrono::steady_clock::time_point> at) {
        if (at && (!first || *at < *first))
            first = at;
    };
    consider(roomRetry);
    consider(lookUpRetry);
    if (!deadlines.empty())
        consider(deadlines.front().first);
    if (const auto waitedSince = shares.longestWaitingSince())
        consider(*waitedSince + waitingTimeout);
    if (first) {
        const auto since = first->time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        at.it_value.tv_sec = seconds.count();
        at.it_value.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
        // Zero would disarm it.
        if (at.it_value.tv_sec == 0 && at.it_value.tv_nsec == 0)
            at.it_value.tv_nsec = 1;
    }
    timerfd_settime(timer, TFD_TIMER_ABSTIME, &at, nullptr);
}

void TcpRelay::connectFinished(TcpConnection& connection) {
    int error = 0;
    if (takenByRedirect(connection)) {
        // Made again from a new socket, within the connect's deadline.
        ++connection.reconnects;
        close(connection.remote); // armed to reset
        connection.remote = -1;
        if (connectRemote(connection, connection.remoteTo))
            return;
        error = errno;
    } else {
        socklen_t length = sizeof error;
        if (getsockopt(connection.remote, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        // Quiet until the core has said how the connect ended.
        loop->modify(connection.remote, 0, keyOf(connection.id, true));
    }
    Irp* irp = connection.connecting;
    connection.connecting = nullptr;
    if (irp != nullptr)
        completeNow(irp, error == 0 ? STATUS_SUCCESS : statusOfError(error));
}

// The kernel tracks a redirected connection until it sees its end. When both its sockets went
// before that (a flood's, closed and reset at once), a connect of the relay's own from the same
// end-points, which the kernel may give it then, joins that entry and its redirect: it comes back to
// this relay's listener, which resets it as the daemon's own, and the application's connection with
// it. Checked whatever the outcome, as that reset may come first; a few times at most.
bool TcpRelay::takenByRedirect(TcpConnection& connection) {
    return !isLoopback(connection.remoteTo) && connection.reconnects < MOST_RECONNECTS &&
           platform::dropRedirectTo(connection.remoteFrom, connection.remoteTo,
                                    {htonl(INADDR_LOOPBACK), htons(listenPort)});
}

// The header the core sends once the connect is through goes out at once: the socket has just
// connected and its buffer is empty. Sends without data count the bytes the relay holds.
NTSTATUS TcpRelay::send(FileObject* endpoint, Irp* irp, ULONG length) {
    if (irp->MdlAddress == nullptr) {
        irp->IoStatus.Information = length;
        return STATUS_SUCCESS;
    }
    TcpConnection* connection = loop->inLoop() ? find(idOf(endpoint)) : nullptr;
    if (connection == nullptr || connection->remote < 0)
        return ::STATUS_INVALID_CONNECTION;
    std::vector<uint8_t> bytes = gatherMdlChain(irp->MdlAddress);
    if (bytes.size() > length)
        bytes.resize(length);
    const ssize_t sent = ::send(connection->remote, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0)
        return statusOfError(errno);
    irp->IoStatus.Information = static_cast<ULONG_PTR>(sent);
    return STATUS_SUCCESS;
}

NTSTATUS TcpRelay::disconnect(FileObject* endpoint, Irp*) {
    const uint64_t id = idOf(endpoint);
    if (id != 0)
        loop->post([this, id] { end(id); });
    return STATUS_SUCCESS;
}

void TcpRelay::answered(uint64_t id, NTSTATUS status) {
    TcpConnection* connection = find(id);
    if (connection == nullptr)
        return;
    if (!NT_SUCCESS(status) || connection->remote < 0 || !connection->up.open() || !connection->down.open()) {
        end(id);
        return;
    }
    connection->state = TcpConnection::State::Relaying;
    shares.relaying(id);
    loop->watch(connection->application, connection->applicationEvents(), keyOf(id, false));
    relay(*connection, 0, false);
    // Its owner's share has room again.
    startWaiting();
}

void TcpRelay::relay(TcpConnection& connection, uint32_t events, bool remoteSide) {
    bool progress = false;
    const TcpConnection::Outcome outcome = connection.pump(transport, progress);
    if (outcome != TcpConnection::Outcome::Going) {
        end(connection.id);
        return;
    }
    // A socket in error, or hung up before the relay ended its side, is broken; one hung up in
    // order only waits for the other to take what it still holds.
    if (!progress && (events & (EPOLLERR | EPOLLHUP)) != 0) {
        if ((events & EPOLLERR) != 0 || !connection.restAfterHangUp(remoteSide)) {
            end(connection.id);
            return;
        }
        loop->forget(remoteSide ? connection.remote : connection.application);
    }
    rewatch(connection);
}

void TcpRelay::rewatch(TcpConnection& connection) {
    if (!connection.resting(false))
        loop->modify(connection.application, connection.applicationEvents(), keyOf(connection.id, false));
    if (!connection.resting(true))
        loop->modify(connection.remote, connection.remoteEvents(), keyOf(connection.id, true));
}

void TcpRelay::end(uint64_t id) {
    auto found = connections.find(id);
    if (found == connections.end())
        return;
    std::unique_ptr<TcpConnection> connection = std::move(found->second);
    connections.erase(found);
    shares.ended(id);
    {
        std::lock_guard<std::mutex> lock(mutex);
        endpoints.erase(connection->endpoint);
    }
    connection.reset();
    --live;
    resumeAccepting();
    startWaiting();
}

} // namespace zoclientd
