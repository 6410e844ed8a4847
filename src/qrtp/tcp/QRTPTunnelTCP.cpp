/*
 * Binds the TCP tunnel's listener and manages its list of connections, from opening a channel to
 * marking it for closing. A driver request runs through requestConnection to openConnection, which
 * lists the connection and returns a message; that message leads to sendConnectRequest and finally
 * releaseHold. The connection's state moves from SettingUp to Opening and Closing under the tunnel
 * lock, which methods here take again while already holding it. Closing only marks the connection,
 * closes its channel and wakes the tunnel thread, which alone ends the socket of a listed
 * connection.
 */
#include "qrtp/tcp/QRTPTunnelTCP.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/objects/UserCommunication.h"
#include "base/text/SystemErrorText.h"
#include "base/threads/ScopedLock.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/filters/Destination.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/tcp/QRTPTunnelTCPConnection.h"
#include "qrtp/tcp/TCPConnectMessage.h"

namespace {

// All bits are set, so the comparison holds in network and host order alike.
constexpr uint32_t kNoAddress = 0xFFFFFFFF;

} // namespace

// A listener that cannot be bound makes the constructor throw: unlike the fixed form, no other
// port is tried.
QRTPTunnelTCP::QRTPTunnelTCP(const std::string& serverHost, uint16_t serverPort, uint32_t listenAddress,
                             uint16_t listenPort)
    : serverHost(serverHost), serverPort(serverPort), remotePort(0), dynamic(true) {
    bindListener(listenAddress, listenPort);
}

QRTPTunnelTCP::QRTPTunnelTCP(const std::string& serverHost, uint16_t serverPort,
                             const std::string& remoteHost, uint16_t remotePort, uint32_t listenAddress,
                             uint16_t listenPort)
    : serverHost(serverHost), serverPort(serverPort), remoteHost(remoteHost), remotePort(remotePort),
      dynamic(false) {
    try {
        bindListener(listenAddress, listenPort);
    } catch (const Ezo& error) {
        // Every Ezo leads here, not only a port in use. With port 8080 taken, the second try binds
        // port 0 and the system picks a free one, which getLocalPort() then reports. An invalid
        // address fails again, and that error reaches the caller.
        LOG_WARNING("Could not listen on port %u (%u); taking any free port",
                    static_cast<unsigned>(listenPort), static_cast<unsigned>(error.getCode()));
        bindListener(listenAddress, 0);
    }
}

QRTPTunnelTCP::~QRTPTunnelTCP() {
    // The thread has to be joined before the listener is closed, since it polls that socket.
    stop();
    platform::closeSocket(listenSocket);
}

// The listener listens from here on: a second listener on the port is then refused at once, and
// the address may be reused while connections of an earlier listener linger.
void QRTPTunnelTCP::bindListener(uint32_t address, uint16_t port) {
    if (address == kNoAddress)
        throw Ezo(qrtp::kInvalidListenAddress);
    uint32_t error = 0;
    const int socket = platform::createTcpSocket(error);
    if (socket == platform::kInvalidSocket)
        throw Ezo(qrtp::kInvalidListenAddress);
    const platform::Ipv4Endpoint wanted{address, platform::portToNetwork(port)};
    platform::Ipv4Endpoint bound;
    // Names the call under way, so that the exception can tell which one failed.
    const char* step = "bind";
    // Each call returns 0 or its error, and the first error skips the rest. The reuse option has
    // to be set before bind to have an effect on it, and localAddress() replaces a requested port
    // 0 with the real one.
    if ((error = platform::setReuseAddress(socket)) == 0 &&
        (error = platform::bindSocket(socket, wanted)) == 0) {
        step = "getsockname";
        if ((error = platform::localAddress(socket, bound)) == 0) {
            step = "listen";
            error = platform::listenSocket(socket, LISTEN_BACKLOG);
        }
    }
    if (error != 0) {
        platform::closeSocket(socket);
        throw Ezo(qrtp::kCannotListen, step, systemErrorText(error));
    }
    // Replaced only after every step succeeded: a failed call leaves the earlier listener and
    // endpoint untouched.
    platform::closeSocket(listenSocket);
    listenSocket = socket;
    listenEndpoint = bound;
}

void QRTPTunnelTCP::stop() {
    // Set before the signals, so that a thread woken by them already finds it true.
    stopped = true;
    waker.signal();
    stopEvent.signal();
    join();
    // Never started: nothing else will end the connections opened meanwhile.
    if (!ran.exchange(true))
        shutdownConnections();
}

void QRTPTunnelTCP::getStatistics(TrafficCounters& total) {
    // A pass counts its connections again under the tunnel lock: never read half-way through.
    ScopedLock guard(&lock);
    // Added to what total already holds, so a caller can sum up several tunnels.
    total += counters;
}

uint32_t QRTPTunnelTCP::getLocalAddress() {
    return listenEndpoint.address;
}

uint16_t QRTPTunnelTCP::getLocalPort() {
    return platform::portFromNetwork(listenEndpoint.port);
}

int QRTPTunnelTCP::getLocalSendTimeout() const {
    const int configured = localSendTimeoutMs.load();
    // Zero or less means not configured: a dynamic tunnel then gets 180000 ms, a fixed one 60000
    // ms.
    if (configured > 0)
        return configured;
    return dynamic ? REDIRECTED_SEND_TIMEOUT_MS : FIXED_SEND_TIMEOUT_MS;
}

void QRTPTunnelTCP::alert(const Ezo& error) {
    LOG_DEBUG("TCP tunnel error %u", static_cast<unsigned>(error.getCode()));
    if (getAlertListener() != nullptr)
        postAlert(error);
}

void QRTPTunnelTCP::addDestination(const CountedPtr<Destination>& destination) {
    ScopedLock guard(&lock);
    destinations.add(destination);
}

CountedPtr<Destination> QRTPTunnelTCP::findOverlappingDestination(uint32_t ipFrom, uint32_t ipTo,
                                                                  uint16_t portFrom, uint16_t portTo) {
    ScopedLock guard(&lock);
    return destinations.findOverlapping(ipFrom, ipTo, portFrom, portTo);
}

void QRTPTunnelTCP::removeDestination(uint32_t ipFrom, uint32_t ipTo, uint16_t portFrom, uint16_t portTo,
                                      const std::string& hostName) {
    // Held across the search and the closing; closeConnection takes it once more, so the mutex
    // must allow nesting within one thread.
    ScopedLock guard(&lock);
    const CountedPtr<Destination> removed = destinations.remove(ipFrom, ipTo, portFrom, portTo, hostName);
    // Nothing was removed, so no connection is touched.
    if (removed.isNull())
        return;
    // Connections still opening to the range are left to finish.
    for (ConnectionObject* connection : connections)
        if (connection->state == ConnectionObject::State::Connected &&
            removed->contains(connection->remoteAddress, connection->remotePort))
            closeConnection(connection);
}

void QRTPTunnelTCP::requestConnection(uint32_t remoteAddress, uint16_t remotePort,
                                      const platform::Ipv4Endpoint* local, uint32_t processId, bool confirm,
                                      const char* hostName) {
    if (stopped || local == nullptr)
        return;
    QRTPChannelEngine* engine = nullptr;
    try {
        // Yields an engine user that openConnection takes over; it is not released here
        // afterwards.
        engine = getChannelEngine(serverHost, serverPort, true);
    } catch (const Ezo& error) {
        // The driver controller hears nothing: the driver's own time-out ends the held connection.
        LOG_INFO("No channel engine for a redirected connection (%u)",
                 static_cast<unsigned>(error.getCode()));
        return;
    }
    // No socket exists yet: the application's own connection reaches the listener only after the
    // Access Point has acknowledged.
    const Reference<TCPConnectMessage> message =
        openConnection(engine, platform::kInvalidSocket, *local, remoteAddress, remotePort, processId,
                       hostName ? hostName : "");
    // openConnection has already released the engine user, which leaves nothing to undo.
    if (!message)
        return;
    // A connection to be confirmed goes to the dispatcher; otherwise the request is sent on the
    // calling thread.
    if (confirm)
        usercomm::UserCommunication::post(message, TCPConnectMessage::handle);
    else
        message->sendConnectRequest();
}

Reference<TCPConnectMessage> QRTPTunnelTCP::openConnection(QRTPChannelEngine* engine, int socket,
                                                           const platform::Ipv4Endpoint& local,
                                                           uint32_t remoteAddress, uint16_t remotePort,
                                                           uint32_t processId, const std::string& hostName) {
    ScopedLock guard(&lock);
    // Checked under the same lock that covers the listing below, so no connection can slip into
    // the list once the flag is set.
    if (closedForNew) {
        // The lock is let go first, so that releasing the engine user does not happen under it.
        guard.unlock();
        platform::closeSocket(socket);
        releaseChannelEngine(engine);
        return {};
    }
    // Listed with its channel before anyone can see it, so every way out is closing it.
    auto* connection = new ConnectionObject(this, socket);
    // Filled in before openChannel, because from that call on the connection is the channel's
    // receiver.
    connection->engine = engine;
    connection->localEndpoint = local;
    connection->remoteAddress = remoteAddress;
    connection->remotePort = remotePort;
    try {
        connection->qrtpChannel = engine->openChannel(connection, __FILE__, __LINE__);
    } catch (const Ezo& error) {
        // The engine has ended its channels: the connection never existed (its destructor closes
        // the socket).
        delete connection;
        guard.unlock();
        releaseChannelEngine(engine);
        LOG_INFO("No channel for a connection (%u)", static_cast<unsigned>(error.getCode()));
        return {};
    }
    connections.push_back(connection);
    // Built while the lock is still held, so the message has its hold before the tunnel thread can
    // look at the connection.
    return Reference<TCPConnectMessage>(
        new TCPConnectMessage(this, connection, remoteAddress, remotePort, local, processId, hostName));
}

void QRTPTunnelTCP::sendConnectRequest(ConnectionObject* connection, const std::vector<uint8_t>& payload) {
    ScopedLock guard(&lock);
    // The connection may have been closed while the message waited, for instance for the user's
    // answer; only one still in SettingUp is sent.
    if (connection->state != ConnectionObject::State::SettingUp) {
        LOG_DEBUG("TCP connect request not sent: the connection was closed meanwhile");
        return;
    }
    // Changed before sending, because sendRecord lets the lock go and the acknowledgement may
    // arrive before it returns.
    connection->state = ConnectionObject::State::Opening;
    const int length = static_cast<int>(payload.size());
    Ezo failure(qrtp::kSendFailed);
    // A partial send counts as failure, as does -1: for a payload of 40 bytes only a result of 40
    // leaves the connection open.
    if (sendRecord(connection, payload.data(), length, QRTP_RECORD_CONNECT_REQUEST, guard, &failure) <
        length) {
        closeConnection(connection, "its connect request could not be sent");
        alert(failure);
    }
}

void QRTPTunnelTCP::releaseHold(ConnectionObject* connection, bool close) {
    ScopedLock guard(&lock);
    // Closed before the hold is given up, since the connection may be deleted once no hold is
    // left.
    if (close)
        closeConnection(connection, "it was dropped before it was set up");
    // Only the last hold goes on: from 2 to 1 returns here, from 1 to 0 decides what becomes of
    // the connection.
    if (--connection->holds > 0)
        return;
    // An orphaned connection is deleted by its last holder. One that is merely Closed is left to
    // the tunnel thread, which is woken for it.
    if (connection->orphaned)
        delete connection;
    else if (connection->state == ConnectionObject::State::Closed)
        waker.signal();
}

void QRTPTunnelTCP::closeConnection(ConnectionObject* connection, const char* why) {
    ScopedLock guard(&lock);
    // Logged before the state changes, because logEarlyEnd tells from SettingUp or Opening whether
    // the end is an early one.
    logEarlyEnd(connection, why);
    // The tunnel thread, which owns the socket, ends it on its next pass (which comes without a
    // wait when the thread itself closes it).
    if (!isCurrentThread())
        waker.signal();
    // A repeated call stops here, so the channel is closed once only.
    if (connection->isEnding())
        return;
    // Set before closeChannel, so that whatever the engine reports in response finds the
    // connection already ending.
    connection->state = ConnectionObject::State::Closing;
    if (connection->engine != nullptr && connection->qrtpChannel != nullptr)
        connection->engine->closeChannel(connection->qrtpChannel);
}

void QRTPTunnelTCP::logEarlyEnd(const ConnectionObject* connection, const char* why) const {
    using State = ConnectionObject::State;
    // SettingUp means the connect request has not gone out, Opening that its acknowledgement is
    // outstanding; later states log nothing.
    if (connection->state != State::SettingUp && connection->state != State::Opening)
        return;
    LOG_DEBUG("TCP connection from port %u ends before %s: %s",
              static_cast<unsigned>(platform::portFromNetwork(connection->localEndpoint.port)),
              connection->state == State::SettingUp ? "its connect request" : "its acknowledgement", why);
}

// Gives null when no listed connection has the channel. The lock ends with the call, so a caller
// that goes on to use the result has to hold it around both.
QRTPTunnelTCP::ConnectionObject* QRTPTunnelTCP::findConnection(QRTPChannel* channel) {
    ScopedLock guard(&lock);
    for (ConnectionObject* connection : connections)
        if (connection->qrtpChannel == channel)
            return connection;
    return nullptr;
}
