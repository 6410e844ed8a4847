/*
 * Runs the thread of a TCP tunnel: it accepts local connections, carries their bytes to the
 * channels and ends them all at shutdown. Each pass builds a fresh poll set, waits, and then
 * serves the listening socket, the half-read headers and the connected sockets. A fixed tunnel
 * opens a channel for an accepted socket at once, while a dynamic one first reads a redirect
 * header and pairs the socket with a connection already opening. The header waits are used here
 * without a lock; the connection list is shared with engine callbacks and needs the tunnel lock.
 */
#include "qrtp/QRTPTunnelTCP.h"

#include "base/Ezo.h"
#include "base/Logger.h"
#include "base/ScopedLock.h"
#include "base/UserCommunication.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "platform/SocketBind.h"
#include "platform/SocketOptions.h"
#include "platform/SocketPoll.h"
#include "qrtp/QRTPChannelEngine.h"
#include "qrtp/QRTPRecordTypes.h"
#include "qrtp/QRTPTunnelTCPConnection.h"
#include "qrtp/TCPConnectMessage.h"

#include <algorithm>
#include <limits>
#include <new>

namespace {

constexpr uint32_t kInternalError = 5030015;
constexpr uint32_t kServerClosed = 5030027;
constexpr uint32_t kInvalidRedirect = 5030099;
constexpr uint32_t kOutOfMemory = 5030124;
constexpr uint32_t kWouldBlock = 10035;
constexpr uint32_t kNotSocket = 10038;
// How often the shutdown says it is still waiting for a channel to go.
constexpr int64_t kChannelWaitLogMs = 10000;

int64_t now() {
    return platform::Clock::current().monotonicMilliseconds();
}

} // namespace

void QRTPTunnelTCP::run() {
    ran = true;
    setName("QRTPTunnelTCP");
    std::vector<uint8_t> relay;
    // A failed allocation is reported as an alert and the loop is skipped, yet the shutdown below
    // still runs.
    try {
        try {
            relay.resize(RELAY_BUFFER_SIZE);
        } catch (const std::bad_alloc&) {
            throw Ezo(kOutOfMemory);
        }
    } catch (const Ezo& error) {
        alert(error);
        stopped = true;
    }
    while (!stopped) {
        try {
            if (!pass(relay))
                break;
        } catch (const Ezo& error) {
            alert(error);
        } catch (...) {
            // The loop goes on: leaving it here would leave the connections and their channels.
            logEscapedException("QRTPTunnelTCP");
        }
    }
    shutdownConnections();
    // The owner's stop() lets the thread end, so it never ends under an owner that still uses it.
    stopEvent.wait(-1);
}

bool QRTPTunnelTCP::pass(std::vector<uint8_t>& relay) {
    // Cleared before the lists are built: a change signalled after this cuts the wait short, while
    // an earlier one is already there for buildPollSet to see.
    waker.clear();
    const int64_t passTime = now();
    expireHeaderWaits(passTime);
    PollSet set;
    int64_t nextDeadline = std::numeric_limits<int64_t>::max();
    buildPollSet(set, nextDeadline);
    int timeoutMs = pollIntervalMs.load();
    // The interval is the upper bound: with 1000, a deadline 300 ms ahead gives 300, one 5000 ms
    // ahead gives 1000 and one already past gives 0.
    if (nextDeadline != std::numeric_limits<int64_t>::max())
        timeoutMs = static_cast<int>(std::clamp<int64_t>(nextDeadline - passTime, 0, timeoutMs));

    std::vector<bool> ready;
    uint32_t error = 0;
    const platform::WaitResult waited =
        platform::waitAnyReadable(set.sockets, ready, timeoutMs, &waker, error);
    if (stopped)
        return false;
    switch (waited) {
    case platform::WaitResult::Failed:
        // A descriptor in the set is no longer a socket; the next pass builds a new set instead of
        // raising an alert.
        if (error == kNotSocket)
            return true;
        throw Ezo(kInternalError);
    case platform::WaitResult::TimedOut:
    case platform::WaitResult::Woken:
        return true;
    case platform::WaitResult::Ready:
        break;
    }
    if (ready[0])
        acceptOne();
    for (size_t i = 0; i < set.waits.size(); ++i) {
        if (!ready[1 + i])
            continue;
        HeaderWait* wait = set.waits[i];
        bool finished = true;
        try {
            readHeader(*wait, finished);
        } catch (const Ezo& failure) {
            alert(failure);
        }
        // The entry is found by its address, which stays valid as other list entries come and go.
        // Its socket needs no closing here: it was dropped already or now belongs to a connection.
        if (finished)
            headerWaits.remove_if([wait](const HeaderWait& listed) { return &listed == wait; });
    }
    readLocal(set, ready, relay);
    return true;
}

// The order of the sockets is what the readers of ready rely on: the listening socket at 0, then
// the header waits, then the connected sockets. With two header waits the first connection is at
// index 3. Closed connections are deleted on the way, before any pointer to them enters the set.
void QRTPTunnelTCP::buildPollSet(PollSet& set, int64_t& nextDeadline) {
    set.sockets.push_back(listenSocket);
    for (HeaderWait& wait : headerWaits) {
        set.sockets.push_back(wait.socket);
        set.waits.push_back(&wait);
        nextDeadline = std::min(nextDeadline, wait.deadline);
    }
    const int64_t passTime = now();
    ScopedLock guard(&lock);
    counters.resetConnectionCount();
    for (auto it = connections.begin(); it != connections.end();) {
        ConnectionObject* connection = *it;
        if (connection->state == ConnectionObject::OPENING &&
            connection->acknowledged == ConnectionObject::ACKNOWLEDGED_WAITING) {
            const int64_t deadline = connection->acknowledgementTime + PAIRING_WINDOW_MS;
            if (passTime >= deadline) {
                LOG_INFO("Redirected connection did not arrive within %lld ms; closing it",
                         static_cast<long long>(PAIRING_WINDOW_MS));
                closeConnection(connection);
            } else {
                nextDeadline = std::min(nextDeadline, deadline);
            }
        } else if (connection->state == ConnectionObject::CONNECTED) {
            set.sockets.push_back(connection->localSocket);
            set.connections.push_back(connection);
            counters.incrementConnectionCount();
        } else if (connection->state == ConnectionObject::CLOSED && connection->holds == 0) {
            // With holds left it would stay listed, since a connect message still points to it,
            // and be looked at again in the next pass.
            it = connections.erase(it);
            delete connection;
            continue;
        }
        ++it;
    }
}

void QRTPTunnelTCP::acceptOne() {
    platform::Ipv4Endpoint peer;
    uint32_t error = 0;
    const int socket = platform::acceptNow(listenSocket, peer, error);
    if (socket == platform::kInvalidSocket)
        return;
    platform::setTcpNoDelay(socket);
    // Bounds every write to a local program that does not read.
    const int sendTimeoutMs = localSendTimeoutMs.load();
    // A configured timeout above 0 wins for both kinds of tunnel: 3000 gives 3000. With 0 the
    // constant for a dynamic or a fixed tunnel applies.
    platform::setSocketTimeouts(socket,
                                sendTimeoutMs > 0 ? sendTimeoutMs
                                : dynamic         ? REDIRECTED_SEND_TIMEOUT_MS
                                                  : FIXED_SEND_TIMEOUT_MS,
                                REDIRECTED_SEND_TIMEOUT_MS);
    if (!dynamic) {
        acceptFixed(socket, peer);
        return;
    }
    // Its header is read as it comes, never waiting for it.
    HeaderWait wait{socket, peer, {}, 0, now() + PAIRING_WINDOW_MS};
    headerWaits.push_back(wait);
}

void QRTPTunnelTCP::acceptFixed(int socket, const platform::Ipv4Endpoint& peer) {
    QRTPChannelEngine* engine = nullptr;
    try {
        engine = getChannelEngine(serverHost, serverPort, true);
    } catch (const Ezo& error) {
        // No connection object owns the socket yet, so it has to be closed here.
        platform::closeSocket(socket);
        alert(error);
        return;
    }
    const Reference<TCPConnectMessage> message = openConnection(engine, socket, peer, 0, 0, 0, "");
    if (!message)
        return;
    // With an accept listener the request goes through the message queue and may be handled later;
    // without one it is sent right here on the tunnel thread.
    if (getAcceptListener() != nullptr)
        usercomm::UserCommunication::post(message, TCPConnectMessage::handle);
    else
        message->sendConnectRequest();
}

void QRTPTunnelTCP::readHeader(HeaderWait& wait, bool& finished) {
    finished = true;
    uint32_t error = 0;
    // Asks for no more than the rest of the header, so the program's own data behind it stays in
    // the socket for readLocal. Headers may arrive in pieces over several passes.
    const int got = platform::receiveNow(wait.socket, wait.header + wait.received,
                                         RedirectHeader::SIZE - wait.received, error);
    if (got < 0 && error == kWouldBlock) {
        finished = false;
        return;
    }
    if (got <= 0) {
        const bool partial = wait.received > 0;
        dropHeaderWait(wait);
        if (partial)
            throw Ezo(kInvalidRedirect);
        return; // gone before saying anything: no error
    }
    wait.received += static_cast<size_t>(got);
    // Checked from the first byte on, so a peer that speaks something else is turned away without
    // waiting for a whole header.
    const uint8_t type = wait.header[0];
    if (type != RedirectHeader::TYPE && type != RedirectHeader::TYPE_TCP_LEGACY) {
        dropHeaderWait(wait);
        throw Ezo(kInvalidRedirect).addDetail("type", static_cast<int>(type));
    }
    if (wait.received >= 3) {
        // The high byte comes first: bytes 1 and 44 make 256 + 44 = 300.
        const int length = wait.header[1] << 8 | wait.header[2];
        if (length != RedirectHeader::LENGTH) {
            dropHeaderWait(wait);
            throw Ezo(kInvalidRedirect).addDetail("record length", length);
        }
    }
    if (wait.received < RedirectHeader::SIZE) {
        finished = false;
        return;
    }
    // False means that no connection took the socket. After a failed flush the answer is still
    // true, because the socket then belongs to the connection and must not be closed twice.
    if (!pairRedirected(wait.socket, wait.peer, RedirectHeader::read(wait.header)))
        dropHeaderWait(wait);
}

void QRTPTunnelTCP::dropHeaderWait(HeaderWait& wait) {
    platform::shutdownSocket(wait.socket, platform::SocketShutdown::Both);
    platform::closeSocket(wait.socket);
    wait.socket = platform::kInvalidSocket;
}

void QRTPTunnelTCP::expireHeaderWaits(int64_t passTime) {
    for (auto it = headerWaits.begin(); it != headerWaits.end();) {
        if (passTime < it->deadline) {
            ++it;
            continue;
        }
        // Kept before the entry is erased. A peer that sent nothing is only logged; one that
        // stopped within its header also raises an alert.
        const bool partial = it->received > 0;
        LOG_INFO("Redirected connection sent %zu header bytes within %lld ms; closing it", it->received,
                 static_cast<long long>(PAIRING_WINDOW_MS));
        dropHeaderWait(*it);
        it = headerWaits.erase(it);
        if (partial)
            alert(Ezo(kInvalidRedirect));
    }
}

bool QRTPTunnelTCP::pairRedirected(int socket, const platform::Ipv4Endpoint& peer,
                                   const RedirectHeader& header) {
    ScopedLock guard(&lock);
    ConnectionObject* paired = nullptr;
    for (ConnectionObject* connection : connections) {
        // Both local ports are in network order, both remote ports in host order. The peer's
        // address is no part of the match but is stored on pairing. Requiring OPENING keeps a
        // connection that is already paired and connected from being given a second socket.
        if (connection->state == ConnectionObject::OPENING && connection->localEndpoint.port == peer.port &&
            connection->remoteAddress == header.remoteAddress &&
            connection->remotePort == header.remotePort) {
            paired = connection;
            break;
        }
    }
    if (paired == nullptr) {
        LOG_INFO("Redirected connection from port %u matches no waiting connection",
                 static_cast<unsigned>(platform::portFromNetwork(peer.port)));
        return false;
    }
    paired->localEndpoint.address = peer.address;
    paired->localSocket = socket; // the connection's from now on, also when it fails below
    // Data the Access Point sent meanwhile goes first; what arrives while it is written is held too.
    if (!flushPending(paired, guard))
        return true;
    // flushPending is handed the guard and can let the lock go while it writes, so the state is
    // checked again: a connection that began closing meanwhile must not return to CONNECTED.
    if (paired->state == ConnectionObject::OPENING) {
        paired->state = ConnectionObject::CONNECTED;
        paired->acknowledged = 0;
    }
    return true;
}

void QRTPTunnelTCP::readLocal(const PollSet& set, const std::vector<bool>& ready,
                              std::vector<uint8_t>& relay) {
    const size_t first = 1 + set.waits.size();
    ScopedLock guard(&lock);
    for (size_t i = 0; i < set.connections.size(); ++i) {
        ConnectionObject* connection = set.connections[i];
        // The lock was free during the wait, so a connection in the set may have left CONNECTED
        // since.
        if (!ready[first + i] || connection->state != ConnectionObject::CONNECTED)
            continue;
        uint32_t error = 0;
        const int got = platform::receiveNow(connection->localSocket, relay.data(), MAX_LOCAL_READ, error);
        if (got > 0) {
            int sent = -1;
            try {
                sent = connection->engine->sendQRTPRecord(connection->qrtpChannel, relay.data(), got,
                                                          QRTP_RECORD_DATA);
            } catch (const Ezo&) {
            }
            if (sent != got) {
                alert(Ezo(kServerClosed));
                closeConnection(connection);
                // Ends the round after a close; other sockets with unread data are still readable
                // in the next pass.
                return;
            }
            counters.addBytesSent(static_cast<uint64_t>(got));
        } else if (got == 0 || error != kWouldBlock) {
            // 0: the local program closed its side; 1: reading failed.
            const uint8_t reason = got == 0 ? 0 : 1;
            // Has to go out before closeConnection ends the channel. A failure to send is ignored,
            // since the connection is closed either way.
            try {
                connection->engine->sendQRTPRecord(connection->qrtpChannel, &reason, 1, QRTP_RECORD_CLOSE);
            } catch (const Ezo&) {
            }
            closeConnection(connection);
            return;
        }
    }
}

void QRTPTunnelTCP::shutdownConnections() {
    {
        ScopedLock guard(&lock);
        closedForNew = true;
        stopped = true;
    }
    platform::closeSocket(listenSocket);
    listenSocket = platform::kInvalidSocket;
    for (HeaderWait& wait : headerWaits)
        dropHeaderWait(wait);
    headerWaits.clear();
    counters.resetConnectionCount();
    for (;;) {
        ConnectionObject* connection = nullptr;
        {
            ScopedLock guard(&lock);
            if (connections.empty())
                break;
            connection = connections.front();
            closeConnection(connection);
        }
        // The lock must be free here: connectionGone takes it before it posts done, so waiting
        // under it would never end.
        waitForEnd(connection);
        // connectionGone posts done while it still holds the lock. Taking the lock again waits
        // until it has let go, so the delete cannot overtake its last steps.
        ScopedLock guard(&lock);
        connections.pop_front();
        // A queued connect message still refers to it: the message deletes it.
        if (connection->holds > 0)
            connection->orphaned = true;
        else
            delete connection;
    }
}

// Has no upper limit, because the channel's callbacks use the connection until done is posted. A
// channel that takes 25 seconds to go is logged twice, after 10 and after 20.
void QRTPTunnelTCP::waitForEnd(ConnectionObject* connection) {
    while (!connection->done.wait(kChannelWaitLogMs))
        LOG_INFO("Still waiting for a channel of the TCP tunnel to close");
}
