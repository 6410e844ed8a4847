#include "qrtp/QRTPTunnelTCP.h"

#include "base/Ezo.h"
#include "base/Logger.h"
#include "base/ScopedLock.h"
#include "base/SystemErrorText.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "platform/SocketBind.h"
#include "platform/SocketIo.h"
#include "qrtp/QRTPChannelEngine.h"
#include "qrtp/QRTPRecordTypes.h"
#include "qrtp/QRTPTunnelTCPConnection.h"

#include <utility>

namespace {

constexpr uint8_t kPingAnswer = 9;

} // namespace

void QRTPTunnelTCP::receivedQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length,
                                       uint8_t type) {
    if (ConnectionObject* connection = findConnection(channel))
        connectionRecord(connection, payload, length, type);
}

void QRTPTunnelTCP::onChannelError(QRTPChannel* channel, const Ezo& error) {
    if (ConnectionObject* connection = findConnection(channel))
        connectionError(connection, error);
}

void QRTPTunnelTCP::onChannelDisconnect(QRTPChannel* channel) {
    if (ConnectionObject* connection = findConnection(channel))
        connectionGone(connection);
}

void QRTPTunnelTCP::connectionRecord(ConnectionObject* connection, const uint8_t* payload, int length,
                                     uint8_t type) {
    ScopedLock guard(&lock);
    switch (type) {
    case QRTP_RECORD_DATA:
        if (length <= 0)
            return;
        if (connection->state == ConnectionObject::CONNECTED) {
            if (writeLocal(connection, payload, static_cast<size_t>(length), guard))
                counters.addBytesReceived(static_cast<uint64_t>(length));
        } else if (connection->state != ConnectionObject::CLOSING &&
                   connection->state != ConnectionObject::CLOSED) {
            // The local socket cannot take it yet: it is written, in order, once it can.
            if (!connection->pending)
                connection->pending = std::make_unique<ByteBuffer>(length);
            if (!connection->pending->append(payload, length)) {
                LOG_ERROR("Out of memory holding data of a TCP connection");
                closeConnection(connection);
                return;
            }
            counters.addBytesReceived(static_cast<uint64_t>(length));
        }
        return;
    case QRTP_RECORD_ACK:
        if (connection->state != ConnectionObject::OPENING)
            return;
        if (dynamic) {
            connection->acknowledged = ConnectionObject::ACKNOWLEDGED_WAITING;
            connection->acknowledgementTime = platform::Clock::current().monotonicMilliseconds();
            const platform::Ipv4Endpoint local = connection->localEndpoint;
            const uint32_t remoteAddress = connection->remoteAddress;
            const uint16_t remotePort = connection->remotePort;
            guard.unlock();
            // The thread now watches the pairing window.
            waker.signal();
            sendConnectionResponse(local.address, platform::portFromNetwork(local.port), remoteAddress,
                                   remotePort, true);
            return;
        }
        // Data the Access Point sent before its acknowledgement goes out first.
        if (!flushPending(connection, guard) || connection->state != ConnectionObject::OPENING)
            return;
        connection->state = ConnectionObject::CONNECTED;
        connection->acknowledged = 0;
        waker.signal();
        return;
    case QRTP_RECORD_ALERT:
    case QRTP_RECORD_CLOSE:
        closeConnection(connection);
        return;
    case QRTP_RECORD_PING:
        if (connection->engine != nullptr && connection->qrtpChannel != nullptr)
            connection->engine->sendQRTPRecord(connection->qrtpChannel, &kPingAnswer, 1, QRTP_RECORD_ACK);
        return;
    case QRTP_RECORD_AUTH_REQUEST:
    case QRTP_RECORD_AUTH_CHALLENGE:
    case QRTP_RECORD_SSO_REQUEST:
    case QRTP_RECORD_AUTH_45:
        if (connection->engine != nullptr && connection->qrtpChannel != nullptr)
            postAuthMessage(type, connection->engine, connection->qrtpChannel, payload, length);
        return;
    default:
        return;
    }
}

void QRTPTunnelTCP::connectionError(ConnectionObject* connection, const Ezo& error) {
    if (dynamic) {
        platform::Ipv4Endpoint local;
        uint32_t remoteAddress = 0;
        uint16_t remotePort = 0;
        {
            ScopedLock guard(&lock);
            local = connection->localEndpoint;
            remoteAddress = connection->remoteAddress;
            remotePort = connection->remotePort;
        }
        sendConnectionResponse(local.address, platform::portFromNetwork(local.port), remoteAddress,
                               remotePort, false);
    }
    closeConnection(connection);
    alert(error);
}

void QRTPTunnelTCP::connectionGone(ConnectionObject* connection) {
    QRTPChannelEngine* engine = nullptr;
    {
        ScopedLock guard(&lock);
        if (connection->localSocket != platform::kInvalidSocket)
            platform::shutdownSocket(connection->localSocket, platform::SocketShutdown::Both);
        connection->state = ConnectionObject::CLOSING;
        connection->qrtpChannel = nullptr;
        engine = std::exchange(connection->engine, nullptr);
    }
    // Before the connection may go: once it is closed the tunnel may be gone too.
    if (engine != nullptr) {
        try {
            releaseChannelEngine(engine);
        } catch (const Ezo&) {
        }
    }
    ScopedLock guard(&lock);
    connection->state = ConnectionObject::CLOSED;
    connection->done.post();
    if (connection->holds == 0)
        waker.signal();
}

bool QRTPTunnelTCP::writeLocal(ConnectionObject* connection, const uint8_t* data, size_t size,
                               ScopedLock& guard) {
    const int socket = connection->localSocket;
    // The connection stays: only this engine's report of its channel's end lets it be deleted, and
    // a close meanwhile only shuts the socket down, which ends the send.
    guard.unlock();
    const uint32_t error = platform::sendAll(socket, data, size);
    guard.relock(&lock);
    if (error == 0)
        return true;
    LOG_INFO("Writing to a local TCP connection failed: %s", systemErrorText(error).c_str());
    closeConnection(connection);
    return false;
}

bool QRTPTunnelTCP::flushPending(ConnectionObject* connection, ScopedLock& guard) {
    while (connection->pending && connection->pending->getLength() > 0) {
        const std::unique_ptr<ByteBuffer> held = std::move(connection->pending);
        if (!writeLocal(connection, held->data(), static_cast<size_t>(held->getLength()), guard))
            return false;
    }
    connection->pending.reset();
    return true;
}
