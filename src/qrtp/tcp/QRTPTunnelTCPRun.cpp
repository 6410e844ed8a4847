/*
 * Runs the tunnel's own thread, which moves bytes between local TCP sockets and the channels of
 * the engine. After the relay buffer is allocated, run repeats pass until the tunnel stops: each
 * pass expires old header waits, builds a fresh poll set from the shared connection list, waits,
 * and then serves the sockets that became ready. The engine thread changes connection states and
 * output buffers under the same lock and wakes this thread through the waker, so a state has to be
 * looked at again whenever the lock was let go. Local sockets are closed and listed connections
 * deleted here, the latter after their channels have gone. When the loop ends, shutdownConnections
 * closes what is left, channel by channel, before the thread waits for its owner.
 */
#include "qrtp/tcp/QRTPTunnelTCP.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/objects/UserCommunication.h"
#include "base/text/SystemErrorText.h"
#include "base/threads/ScopedLock.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketIo.h"
#include "platform/net/SocketOptions.h"
#include "platform/net/SocketPoll.h"
#include "platform/system/Clock.h"
#include "qrtp/engine/HeldChannelSend.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/tcp/QRTPTunnelTCPConnection.h"
#include "qrtp/tcp/TCPConnectMessage.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <utility>

namespace {

constexpr uint32_t kInvalidRedirect = 5030099;
constexpr uint32_t kNotSocket = 10038;
// How often the shutdown says it is still waiting for a channel to go.
constexpr int64_t kChannelWaitLogMs = 10000;
// Bounds what a finished connection's program may still have sent (in 4096-byte reads).
constexpr int kDiscardReads = 16;
// Reads of one connection in one pass, so that one busy program leaves the others their turn.
constexpr int kLocalReadsPerPass = 4;

// Monotonic time, so that a change of the wall clock neither expires a deadline early nor holds it
// back.
int64_t now() {
    return platform::Clock::current().monotonicMilliseconds();
}

} // namespace

// An Ezo or any other exception from a pass is reported and the loop goes on; it ends when stopped
// is set or pass returns false.
void QRTPTunnelTCP::run() {
    ran = true;
    setName("QRTPTunnelTCP");
    std::vector<uint8_t> relay;
    try {
        try {
            // One buffer is allocated up front and lent to the reads of all connections, so its
            // content is valid only until the next read.
            relay.resize(RELAY_BUFFER_SIZE);
        } catch (const std::bad_alloc&) {
            throw Ezo(qrtp::kOutOfMemory);
        }
    } catch (const Ezo& error) {
        alert(error);
        // Skips the loop but not the shutdown below: connections may already be listed and their
        // channels still have to be closed.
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

// One turn of the loop; false means the tunnel is stopping. Expired header waits go first so that
// their closed sockets never enter the poll set, and output is relieved before the set is built.
// The set holds plain pointers to header waits and connections, so it is used for this turn only.
bool QRTPTunnelTCP::pass(std::vector<uint8_t>& relay) {
    const int64_t passTime = now();
    expireHeaderWaits(passTime);
    PollSet set;
    // The maximum stands for no deadline at all; buildPollSet lowers it to the earliest one it
    // meets.
    int64_t nextDeadline = std::numeric_limits<int64_t>::max();
    relieveOutput();
    buildPollSet(set, nextDeadline);
    if (!set.failing.empty() || !set.early.empty()) {
        ScopedLock guard(&lock);
        // Done here and not while the set is built: both calls send records and may let go of the
        // lock, which must not happen in the middle of the walk over the connection list.
        for (const auto& [connection, why] : set.failing)
            failLocal(connection, why, guard);
        for (ConnectionObject* connection : set.early)
            sendEarly(connection, guard);
        return true; // their sockets are settled by the next pass
    }
    int timeoutMs = pollIntervalMs.load();
    // The wait ends at the earliest deadline or after the poll interval, whichever comes first.
    // With an interval of 1000 ms, a deadline 250 ms away gives 250, one 5000 ms away gives 1000,
    // and one already past gives 0, a poll that does not wait.
    if (nextDeadline != std::numeric_limits<int64_t>::max())
        timeoutMs = static_cast<int>(std::clamp<int64_t>(nextDeadline - passTime, 0, timeoutMs));

    uint32_t error = 0;
    const platform::WaitResult waited = platform::waitSockets(set.entries, timeoutMs, &waker, error);
    // Tested before the result of the wait, so that a stop during the wait serves no more sockets.
    if (stopped)
        return false;
    switch (waited) {
    case platform::WaitResult::Failed:
        if (error == kNotSocket)
            return true;
        throw Ezo(qrtp::kInternalError);
    // Nothing is handled here: the next pass finds whatever has expired in expireHeaderWaits and
    // watchConnection.
    case platform::WaitResult::TimedOut:
        return true;
    case platform::WaitResult::Woken:
        // Cleared only when signalled (a system call less per pass), and before the next pass
        // reads what the signal was about.
        waker.clear();
        // Sockets found ready beside the wake-up are served now, not after another poll.
        if (std::none_of(set.entries.begin(), set.entries.end(),
                         [](const platform::PollEntry& entry) { return entry.ready != 0; }))
            return true;
        break;
    case platform::WaitResult::Ready:
        break;
    }
    // A connection accepted now is appended to headerWaits or connections but is not in this set;
    // its socket is first polled in the next pass.
    if (set.entries[0].ready != 0)
        acceptOne();
    for (size_t i = 0; i < set.waits.size(); ++i) {
        if (set.entries[1 + i].ready == 0)
            continue;
        HeaderWait* wait = set.waits[i];
        bool finished = true;
        try {
            readHeader(*wait, finished);
        } catch (const Ezo& failure) {
            // A bad header costs only its own connection. readHeader sets finished to true before
            // it does anything that can throw, so the failed wait is still removed below.
            alert(failure);
        }
        // The wait is found by its address, since two waits could hold equal values. Removing a
        // list node leaves the other pointers in set.waits valid.
        if (finished)
            headerWaits.remove_if([wait](const HeaderWait& listed) { return &listed == wait; });
    }
    serveConnections(set, relay);
    return true;
}

// Fixes the layout that pass and serveConnections index by: entry 0 is the listening socket, then
// one entry for each header wait, then the watched connections. Connections that are completely
// finished are deleted on the way.
void QRTPTunnelTCP::buildPollSet(PollSet& set, int64_t& nextDeadline) {
    set.entries.push_back({listenSocket, platform::PollRead, 0});
    for (HeaderWait& wait : headerWaits) {
        set.entries.push_back({wait.socket, platform::PollRead, 0});
        set.waits.push_back(&wait);
        nextDeadline = std::min(nextDeadline, wait.deadline);
    }
    const int64_t passTime = now();
    ScopedLock guard(&lock);
    // The count is rebuilt in each pass from the connections found in the Connected state, so no
    // code that opens or closes one has to adjust it.
    counters.resetConnectionCount();
    for (auto it = connections.begin(); it != connections.end();) {
        ConnectionObject* connection = *it;
        if (watchConnection(connection, set, passTime, nextDeadline)) {
            ++it;
            continue;
        }
        it = connections.erase(it);
        delete connection;
    }
}

// Decides what to poll for on one connection, closes its local socket once that is due, and lowers
// nextDeadline. False tells the caller to delete the connection. The lock is held throughout;
// anything that needs a record sent is put into set.failing or set.early instead.
bool QRTPTunnelTCP::watchConnection(ConnectionObject* connection, PollSet& set, int64_t passTime,
                                    int64_t& nextDeadline) {
    using State = ConnectionObject::State;
    const int socket = connection->localSocket;
    unsigned interest = 0;
    if (connection->output.ended() && !connection->isEnding()) {
        // Memory and disk budgets are spent and this one is furthest behind.
        alert(Ezo(qrtp::kOutOfMemory, "reason", "Local program too far behind"));
        set.failing.emplace_back(connection, "its program is furthest behind (" +
                                                 std::to_string(connection->output.behind()) +
                                                 " bytes) and the budgets for slow programs are spent");
        return true;
    }
    if (connection->state == State::SettingUp || connection->state == State::Opening) {
        if (socket != platform::kInvalidSocket) {
            // Whether its program leaves, and the first bytes it sends (they go out with the
            // acknowledgement); more waits until the connection is up.
            interest = platform::PollHangUp;
            // Once a full record is held, only the hang-up is watched. Further bytes stay in the
            // socket, which slows the program down instead of growing the buffer.
            if (connection->early.size() < static_cast<size_t>(MAX_LOCAL_READ))
                interest |= platform::PollRead;
        } else if (connection->acknowledged) {
            const int64_t deadline = connection->acknowledgementTime + PAIRING_WINDOW_MS;
            // A deadline that equals the pass time has expired. With an acknowledgement at 5000
            // and a window of W ms, the connection is closed by the first pass at 5000 + W or
            // later.
            if (passTime >= deadline) {
                LOG_INFO("Redirected connection did not arrive within %lld ms; closing it",
                         static_cast<long long>(PAIRING_WINDOW_MS));
                closeConnection(connection, "its redirected socket did not arrive");
            } else {
                nextDeadline = std::min(nextDeadline, deadline);
            }
        }
    } else if (connection->state == State::Connected) {
        counters.incrementConnectionCount();
        interest = platform::PollRead;
        // The engine's queue had no room for these bytes when the acknowledgement came. The socket
        // is left out of this set; pass sends the bytes and then builds a new one.
        if (!connection->early.empty()) {
            set.early.push_back(connection);
            return true;
        }
    } else if (socket != platform::kInvalidSocket &&
               (connection->localEnd == ConnectionObject::LocalEnd::Reset || connection->output.empty())) {
        // A connection that ends with a reset loses its socket at once. One that ends with Finish
        // keeps it until its output is empty, so that the program can still read what was sent;
        // until then it is polled for writing below.
        closeLocalSocket(connection);
    }
    if (connection->localSocket != platform::kInvalidSocket && !connection->output.empty() &&
        (connection->state == State::Connected || connection->isEnding())) {
        const int64_t deadline = connection->output.waitingSince() + getLocalSendTimeout();
        if (passTime >= deadline) {
            const std::string why = "its program read nothing for " +
                                    std::to_string(passTime - connection->output.waitingSince()) + " ms";
            // A connected one still owes the Access Point a CLOSE record, which failLocal sends
            // after this walk. For one that is already ending, closing the socket is enough.
            if (connection->state == State::Connected) {
                set.failing.emplace_back(connection, why);
                return true;
            }
            LOG_INFO("Closing a TCP connection: %s", why.c_str());
            connection->localEnd = ConnectionObject::LocalEnd::Reset;
            closeLocalSocket(connection);
        } else {
            interest |= platform::PollWrite;
            nextDeadline = std::min(nextDeadline, deadline);
        }
    }
    // Must match what is really polled: connectionRecord reads it under the lock and may skip the
    // wake-up when it is true. Left true by mistake, it would let the program's data lie until the
    // wait ended for another reason.
    connection->readWatched = false;
    if (interest != 0 && connection->localSocket != platform::kInvalidSocket) {
        set.entries.push_back({connection->localSocket, interest, 0});
        set.connections.push_back(connection);
        connection->readWatched = (interest & platform::PollRead) != 0;
    }
    // All three must hold before the connection may go: its channel is gone, no connect message
    // refers to it, and its socket is closed. Otherwise it stays listed and is looked at again in
    // the next pass.
    return !(connection->state == State::Closed && connection->holds == 0 &&
             connection->localSocket == platform::kInvalidSocket);
}

void QRTPTunnelTCP::relieveOutput() {
    // Asked before the lock is taken, so that a pass below the mark does not hold up the engine
    // thread for it.
    if (!outputBudget->pastSpillMark())
        return;
    ScopedLock guard(&lock);
    // Only buffers with bytes in memory are collected, since the others have nothing to give back.
    std::vector<LocalOutputBuffer*> buffers;
    for (ConnectionObject* connection : connections)
        if (connection->output.inMemory() > 0)
            buffers.push_back(&connection->output);
    // Only this thread deletes connections: the buffers stay while the lock is let go. The next
    // portion waits for one turn of the sockets.
    if (outputBudget->relieve(std::move(buffers), guard, &lock))
        waker.signal();
}

void QRTPTunnelTCP::acceptOne() {
    platform::Ipv4Endpoint peer;
    uint32_t error = 0;
    // Takes one connection in a pass; others that are waiting stay in the listen queue. A failure
    // is passed over quietly, as the program may have left between the poll and this call.
    const int socket = platform::acceptNow(listenSocket, peer, error);
    if (socket == platform::kInvalidSocket)
        return;
    // Turns off the coalescing of small writes, so that short interactive replies are not delayed
    // until earlier data is acknowledged.
    platform::setTcpNoDelay(socket);
    // Armed from the start, so that the program learns of any end but the Access Point's own as a
    // reset, this process dying included; only that end disarms it (closeLocalSocket).
    platform::setResetOnClose(socket);
    if (!dynamic) {
        acceptFixed(socket, peer);
        return;
    }
    // Its header is read as it comes, never waiting for it.
    HeaderWait wait{socket, peer, {}, 0, now() + PAIRING_WINDOW_MS};
    headerWaits.push_back(wait);
}

// Fixed tunnels know their server beforehand, so the channel is opened as soon as a program
// connects. If no engine can be had, the socket is closed here, because no connection owns it yet.
void QRTPTunnelTCP::acceptFixed(int socket, const platform::Ipv4Endpoint& peer) {
    QRTPChannelEngine* engine = nullptr;
    try {
        engine = getChannelEngine(serverHost, serverPort, true);
    } catch (const Ezo& error) {
        platform::closeSocket(socket);
        alert(error);
        return;
    }
    const Reference<TCPConnectMessage> message = openConnection(engine, socket, peer, 0, 0, 0, "");
    if (!message)
        return;
    // With a listener the request goes through UserCommunication, so the tunnel thread keeps
    // serving the other connections while an answer is awaited. Without one it is sent directly.
    if (getAcceptListener() != nullptr)
        usercomm::UserCommunication::post(message, TCPConnectMessage::handle);
    else
        message->sendConnectRequest();
}

// Reads as much of the redirect header as has arrived. It leaves finished false only while more
// bytes are needed; otherwise the socket has been closed or handed to a connection, and the caller
// drops the wait.
void QRTPTunnelTCP::readHeader(HeaderWait& wait, bool& finished) {
    finished = true;
    uint32_t error = 0;
    // Never asks for more than the rest of the header. Bytes behind it are the program's own data
    // and must stay in the socket for readLocal.
    const int got = platform::receiveNow(wait.socket, wait.header + wait.received,
                                         RedirectHeader::SIZE - wait.received, error);
    if (got < 0 && error == qrtp::kWouldBlock) {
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
    // At least one byte is present here, so a wrong type is refused at once and does not hold the
    // socket until the window ends.
    const uint8_t type = wait.header[0];
    if (type != RedirectHeader::TYPE && type != RedirectHeader::TYPE_TCP_LEGACY) {
        dropHeaderWait(wait);
        throw Ezo(kInvalidRedirect).addDetail("type", static_cast<int>(type));
    }
    if (wait.received >= 3) {
        // The length is big-endian: the bytes 0x01 and 0x02 give 0x0102, that is 258. It can be
        // read once three bytes are there, the type and these two.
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
    // On success the connection owns the socket, so the wait must go without closing it. Only a
    // header that matched nothing has its socket closed here.
    if (!pairRedirected(wait.socket, wait.peer, RedirectHeader::read(wait.header)))
        dropHeaderWait(wait);
}

void QRTPTunnelTCP::dropHeaderWait(HeaderWait& wait) {
    platform::shutdownSocket(wait.socket, platform::SocketShutdown::Both);
    platform::closeSocket(wait.socket);
    // Marks the socket as gone, so that its number, which the system may reuse, is not closed a
    // second time.
    wait.socket = platform::kInvalidSocket;
}

// Closes redirected sockets whose header is not complete in time. A sender of some bytes raises an
// error, while one that sent none is only logged, as it may never have meant to use the tunnel.
void QRTPTunnelTCP::expireHeaderWaits(int64_t passTime) {
    for (auto it = headerWaits.begin(); it != headerWaits.end();) {
        if (passTime < it->deadline) {
            ++it;
            continue;
        }
        const bool partial = it->received > 0;
        LOG_INFO("Redirected connection sent %zu header bytes within %lld ms; closing it", it->received,
                 static_cast<long long>(PAIRING_WINDOW_MS));
        dropHeaderWait(*it);
        it = headerWaits.erase(it);
        if (partial)
            alert(Ezo(kInvalidRedirect));
    }
}

// Joins a redirected socket to the opening connection that has the same local port, remote address
// and remote port; the first match wins. True means that the connection has taken over the socket,
// false that it still belongs to the caller.
bool QRTPTunnelTCP::pairRedirected(int socket, const platform::Ipv4Endpoint& peer,
                                   const RedirectHeader& header) {
    ScopedLock guard(&lock);
    ConnectionObject* paired = nullptr;
    for (ConnectionObject* connection : connections) {
        if (connection->state == ConnectionObject::State::Opening &&
            connection->localEndpoint.port == peer.port &&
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
    // The address was not part of the match, so the endpoint takes the one the socket really came
    // from.
    paired->localEndpoint.address = peer.address;
    paired->localSocket = socket;
    // Data the Access Point sent meanwhile is written first, from the output buffer.
    paired->state = ConnectionObject::State::Connected;
    paired->acknowledged = false;
    // Output may have been queued long before there was a socket to write to. Counted from then,
    // the send timeout could expire before the program had any chance to read.
    paired->output.restartWait(now());
    return true;
}

void QRTPTunnelTCP::serveConnections(const PollSet& set, std::vector<uint8_t>& relay) {
    using State = ConnectionObject::State;
    // With two header waits the connections start at entry 3: the listening socket is 0 and the
    // waits are 1 and 2. The count comes from set.waits, because headerWaits itself may have
    // changed since the poll.
    const size_t first = 1 + set.waits.size();
    ScopedLock guard(&lock);
    for (size_t i = 0; i < set.connections.size(); ++i) {
        ConnectionObject* connection = set.connections[i];
        // The readiness is from the poll, but the state is read now: the engine thread may have
        // connected or ended the connection in between.
        const unsigned ready = set.entries[first + i].ready;
        if (ready == 0 || connection->localSocket == platform::kInvalidSocket)
            continue;
        if ((ready & platform::PollHangUp) != 0 &&
            (connection->state == State::SettingUp || connection->state == State::Opening)) {
            programLeft(connection, false, guard);
            continue;
        }
        if ((ready & platform::PollRead) != 0 &&
            (connection->state == State::SettingUp || connection->state == State::Opening)) {
            readEarly(connection, relay, guard);
            continue;
        }
        if ((ready & platform::PollWrite) != 0)
            writeLocal(connection, guard);
        // Tested again because the write just before may have ended the connection or closed its
        // socket.
        if ((ready & platform::PollRead) != 0 && connection->state == State::Connected &&
            connection->localSocket != platform::kInvalidSocket)
            readLocal(connection, relay, guard);
    }
}

// Moves at most four relay buffers of program data to the channel in one turn. The lock is held on
// entry and on return, but let go around each read, so the state is checked again on both sides of
// it.
void QRTPTunnelTCP::readLocal(ConnectionObject* connection, std::vector<uint8_t>& relay, ScopedLock& guard) {
    // A busy program's data is taken many records at a time: a system call, and a wake-up of the
    // engine thread, for each read of several records rather than for each record.
    for (int reads = 0; reads < kLocalReadsPerPass; ++reads) {
        if (connection->state != ConnectionObject::State::Connected ||
            connection->localSocket == platform::kInvalidSocket)
            return;
        uint32_t error = 0;
        const int socket = connection->localSocket;
        // Only this thread reads or closes the socket: the engine need not wait for the read.
        guard.unlock();
        const int got = platform::receiveNow(socket, relay.data(), static_cast<int>(relay.size()), error);
        guard.relock(&lock);
        if (connection->state != ConnectionObject::State::Connected)
            return; // ended meanwhile: what was read goes nowhere
        if (got > 0) {
            // The read is cut into records of at most MAX_LOCAL_READ bytes. A count below got
            // means that the channel did not take everything; the stream would have a gap, so the
            // connection is closed.
            if (sendRecord(connection, relay.data(), got, QRTP_RECORD_DATA, guard, nullptr, MAX_LOCAL_READ) !=
                got) {
                alert(Ezo(qrtp::kServerClosed));
                closeConnection(connection);
                return;
            }
            counters.addBytesSent(static_cast<uint64_t>(got));
            if (static_cast<size_t>(got) < relay.size())
                return; // most likely all there was
        } else {
            // Zero is the end of the program's stream and is passed on as not failed. A negative
            // result counts as failed unless it only says that nothing is there yet, which just
            // ends this turn.
            if (got == 0 || error != qrtp::kWouldBlock)
                programLeft(connection, got != 0, guard);
            return;
        }
    }
}

// Unlike readLocal this keeps the lock during the read, which does not wait. Otherwise an
// acknowledgement could arrive between the read and the insert, and queueEarly would run without
// these bytes.
void QRTPTunnelTCP::readEarly(ConnectionObject* connection, std::vector<uint8_t>& relay, ScopedLock& guard) {
    std::vector<uint8_t>& early = connection->early;
    // Keeps early within one record: with 1000 bytes held, at most MAX_LOCAL_READ - 1000 more are
    // read.
    const int room = MAX_LOCAL_READ - static_cast<int>(early.size());
    if (room <= 0)
        return;
    uint32_t error = 0;
    const int got = platform::receiveNow(connection->localSocket, relay.data(), room, error);
    if (got > 0)
        early.insert(early.end(), relay.data(), relay.data() + got);
    else if (got == 0 || error != qrtp::kWouldBlock)
        programLeft(connection, got != 0, guard);
}

bool QRTPTunnelTCP::sendEarly(ConnectionObject* connection, ScopedLock& guard) {
    if (connection->state != ConnectionObject::State::Connected || connection->early.empty())
        return true;
    std::vector<uint8_t> early;
    // Moved out first, because the lock may be let go during the send and the buffer must not
    // change under it.
    early.swap(connection->early);
    const int length = static_cast<int>(early.size());
    if (sendRecord(connection, early.data(), length, QRTP_RECORD_DATA, guard) != length) {
        alert(Ezo(qrtp::kServerClosed));
        closeConnection(connection);
        return false;
    }
    counters.addBytesSent(static_cast<uint64_t>(length));
    return true;
}

void QRTPTunnelTCP::programLeft(ConnectionObject* connection, bool failed, ScopedLock& guard) {
    // Before the acknowledgement the engine's own CLOSE ends the channel: it follows a connect
    // request still waiting for room in the engine's queue, which a CLOSE sent now (a control
    // record, never kept waiting) would overtake.
    if (connection->state == ConnectionObject::State::Connected) {
        // 0: the local program closed its side; 1: reading failed.
        const uint8_t reason = failed ? 1 : 0;
        sendRecord(connection, &reason, 1, QRTP_RECORD_CLOSE, guard);
    }
    closeConnection(connection, failed ? "reading its program failed" : "its program closed the connection");
}

void QRTPTunnelTCP::writeLocal(ConnectionObject* connection, ScopedLock& guard) {
    uint32_t error = 0;
    // The engine thread only appends behind what is written, and only this thread closes the
    // socket or deletes the connection: the lock is let go while the socket is written.
    switch (connection->output.writeTo(connection->localSocket, now(), guard, &lock, error)) {
    case LocalOutputBuffer::Result::Waiting:
        return;
    case LocalOutputBuffer::Result::Drained:
        // Everything sent before the end has now been written, so the socket that was kept open
        // for it can be closed. A connected one stays open and is no longer polled for writing.
        if (connection->isEnding())
            closeLocalSocket(connection);
        return;
    case LocalOutputBuffer::Result::Failed:
        LOG_INFO("Writing to a local TCP connection failed: %s", systemErrorText(error).c_str());
        connection->output.clear();
        if (connection->state == ConnectionObject::State::Connected)
            programLeft(connection, true, guard);
        else
            closeLocalSocket(connection);
        return;
    }
}

void QRTPTunnelTCP::failLocal(ConnectionObject* connection, const std::string& why, ScopedLock& guard) {
    LOG_INFO("Closing a TCP connection: %s", why.c_str());
    // Set along with the clearing of the output: closeLocalSocket takes Finish with an empty
    // buffer for a complete transfer and would end the stream in an orderly way.
    connection->localEnd = ConnectionObject::LocalEnd::Reset;
    connection->output.clear();
    if (connection->state == ConnectionObject::State::Connected) {
        const uint8_t failed = 1;
        sendRecord(connection, &failed, 1, QRTP_RECORD_CLOSE, guard);
    }
    closeConnection(connection);
}

// Ends the local side once; a second call finds no socket and does nothing. The end is orderly
// only for Finish with all output written, and a reset in every other case. Callers hold the lock.
void QRTPTunnelTCP::closeLocalSocket(ConnectionObject* connection) {
    const int socket = std::exchange(connection->localSocket, platform::kInvalidSocket);
    if (socket == platform::kInvalidSocket)
        return;
    if (connection->localEnd == ConnectionObject::LocalEnd::Finish && connection->output.empty()) {
        // Disarms the reset set in acceptOne; the shutdown then sends the end of the stream behind
        // the data already written.
        platform::setResetOnClose(socket, false);
        platform::shutdownSocket(socket, platform::SocketShutdown::Send);
        // Closing with unread bytes would reset the connection and lose what is still in flight.
        uint8_t discard[4096];
        uint32_t error = 0;
        // Reads at most 16 times 4096 bytes, 65536 in all, and stops at the first read that brings
        // nothing, so a program that keeps sending cannot hold the thread here.
        for (int read = 0; read < kDiscardReads; ++read)
            if (platform::receiveNow(socket, discard, sizeof discard, error) <= 0)
                break;
    } else {
        platform::setResetOnClose(socket);
    }
    connection->output.clear();
    platform::closeSocket(socket);
}

// Callers hold the lock. It is handed on with the guard so that it can be let go while the send
// waits, which means the connection's state may differ afterwards. They compare the result with
// the length to see whether everything was taken.
int QRTPTunnelTCP::sendRecord(ConnectionObject* connection, const uint8_t* payload, int length, uint8_t type,
                              ScopedLock& guard, Ezo* error, int recordSize) {
    return HeldChannelSend::send(*this, connection->engine, connection->qrtpChannel, payload, length, type,
                                 guard, &lock, error, recordSize);
}

// Stops new work first, then ends the connections one at a time. Each is closed under the lock,
// waited for without it, and removed only when its channel is gone, because until then the engine
// still calls it as its receiver.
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
            closeConnection(connection, "the tunnel stops");
        }
        // The lock must be free here: connectionGone takes it before it posts done, so waiting
        // with it held would never end.
        waitForEnd(connection);
        // The post is made with the lock held, so getting the lock here also means that the engine
        // thread has finished with the connection and it can be deleted.
        ScopedLock guard(&lock);
        connections.pop_front();
        closeLocalSocket(connection);
        // A queued connect message still refers to it: the message deletes it.
        if (connection->holds > 0)
            connection->orphaned = true;
        else
            delete connection;
    }
}

// Waits without a limit, since giving up would delete an object the engine still points to. The
// timeout only paces the log: a channel that goes after 35 seconds leaves three lines.
void QRTPTunnelTCP::waitForEnd(ConnectionObject* connection) {
    while (!connection->done.wait(kChannelWaitLogMs))
        LOG_INFO("Still waiting for a channel of the TCP tunnel to close");
}
