#include "qrtp/tcp/QRTPTunnelTCP.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/system/Clock.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/tcp/QRTPTunnelTCPConnection.h"

#include <utility>

namespace {} // namespace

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
    using State = ConnectionObject::State;
    ScopedLock guard(&lock);
    switch (type) {
    case QRTP_RECORD_DATA:
        if (appendOutput(connection, payload, length)) {
            // Let go first: woken at once the tunnel thread would only wait for the lock. The
            // tunnel outlives this call: it ends only after this channel's disconnect, which this
            // engine thread delivers after this record.
            guard.unlock();
            waker.signal();
        }
        return;
    case QRTP_RECORD_ACK:
        if (connection->state != State::Opening)
            return;
        if (dynamic) {
            connection->acknowledged = true;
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
        connection->state = State::Connected;
        connection->acknowledged = false;
        connection->output.restartWait(platform::Clock::current().monotonicMilliseconds());
        queueEarly(connection);
        // A socket already watched for reading, with nothing to write or send, needs no new pass.
        if (!connection->readWatched || !connection->early.empty() || !connection->output.empty())
            waker.signal();
        return;
    case QRTP_RECORD_CLOSE:
        // The one orderly end: the program reads what was sent, then the end of the stream.
        if (!connection->isEnding())
            connection->localEnd = ConnectionObject::LocalEnd::Finish;
        closeConnection(connection, "the Access Point closed its channel");
        return;
    case QRTP_RECORD_ALERT:
        closeConnection(connection, "the Access Point sent an alert on its channel");
        return;
    case QRTP_RECORD_PING:
        sendRecord(connection, &QRTP_RECORD_PING, 1, QRTP_RECORD_ACK, guard);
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

// Under the lock, on the engine thread: never writes the socket or the spill file, only hands the
// bytes to the tunnel thread.
bool QRTPTunnelTCP::appendOutput(ConnectionObject* connection, const uint8_t* payload, int length) {
    if (length <= 0 || connection->isEnding())
        return false;
    const bool connected = connection->state == ConnectionObject::State::Connected;
    if (!connected && connection->output.behind() + static_cast<size_t>(length) > UNCONNECTED_OUTPUT_LIMIT) {
        LOG_INFO("Closing a TCP connection: more than %zu bytes arrived before it was up",
                 UNCONNECTED_OUTPUT_LIMIT);
        connection->output.clear();
        closeConnection(connection, "too much data arrived before it was up");
        return true;
    }
    const bool wasEmpty = connection->output.empty();
    const bool overBudget = connection->output.append(payload, static_cast<size_t>(length),
                                                      platform::Clock::current().monotonicMilliseconds());
    counters.addBytesReceived(static_cast<uint64_t>(length));
    // The socket is watched for room from now on; past the budget the thread spills.
    return (wasEmpty && connected) || overBudget;
}

// A send on the engine thread never waits, so it is made under the lock: nothing the tunnel thread
// reads afterwards can overtake it. Without room now the tunnel thread sends it, first.
void QRTPTunnelTCP::queueEarly(ConnectionObject* connection) {
    std::vector<uint8_t>& early = connection->early;
    if (early.empty() || connection->engine == nullptr || connection->qrtpChannel == nullptr)
        return;
    const int length = static_cast<int>(early.size());
    int queued = -1;
    try {
        queued = connection->engine->sendQRTPRecord(connection->qrtpChannel, early.data(), length,
                                                    QRTP_RECORD_DATA);
    } catch (const Ezo&) {
    }
    if (queued != length)
        return;
    counters.addBytesSent(static_cast<uint64_t>(length));
    std::vector<uint8_t>().swap(early);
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
    closeConnection(connection, "its channel failed");
    alert(error);
}

void QRTPTunnelTCP::connectionGone(ConnectionObject* connection) {
    QRTPChannelEngine* engine = nullptr;
    {
        ScopedLock guard(&lock);
        logEarlyEnd(connection, "its channel ended");
        // An engine that ended without a CLOSE leaves localEnd a reset.
        connection->state = ConnectionObject::State::Closing;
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
    connection->state = ConnectionObject::State::Closed;
    connection->done.post();
    waker.signal(); // its socket is settled and the connection deleted by the tunnel thread
}
