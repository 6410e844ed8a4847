#include "qrtp/QRTPTunnelTCP.h"

#include "base/Ezo.h"
#include "base/Logger.h"
#include "base/ScopedLock.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "platform/SocketBind.h"
#include "qrtp/QRTPChannelEngine.h"
#include "qrtp/QRTPRecordTypes.h"
#include "qrtp/QRTPTunnelTCPConnection.h"

#include <utility>

namespace {

constexpr uint8_t kPingAnswer = 9;

// The tunnel whose wake-ups the engine thread's current callback holds back, and whether one is due.
thread_local QRTPTunnelTCP* heldWakeFor = nullptr;
thread_local bool heldWakeDue = false;

} // namespace

// While an engine callback runs, the tunnel thread is woken only when the callback returns, with
// the tunnel's lock let go: woken at once it would only wait for the lock.
class QRTPTunnelTCP::HeldWake {
public:
    explicit HeldWake(QRTPTunnelTCP& tunnel)
        : tunnel(tunnel), outer(std::exchange(heldWakeFor, &tunnel)),
          outerDue(std::exchange(heldWakeDue, false)) {}
    ~HeldWake() {
        const bool due = heldWakeDue;
        heldWakeFor = outer;
        heldWakeDue = outerDue;
        if (due)
            tunnel.waker.signal();
    }
    HeldWake(const HeldWake&) = delete;
    HeldWake& operator=(const HeldWake&) = delete;

private:
    QRTPTunnelTCP& tunnel;
    QRTPTunnelTCP* const outer;
    const bool outerDue;
};

void QRTPTunnelTCP::wakeThread() {
    if (heldWakeFor == this)
        heldWakeDue = true;
    else
        waker.signal();
}

void QRTPTunnelTCP::receivedQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length,
                                       uint8_t type) {
    HeldWake held(*this);
    if (ConnectionObject* connection = findConnection(channel))
        connectionRecord(connection, payload, length, type);
}

void QRTPTunnelTCP::onChannelError(QRTPChannel* channel, const Ezo& error) {
    HeldWake held(*this);
    if (ConnectionObject* connection = findConnection(channel))
        connectionError(connection, error);
}

void QRTPTunnelTCP::onChannelDisconnect(QRTPChannel* channel) {
    HeldWake held(*this);
    if (ConnectionObject* connection = findConnection(channel))
        connectionGone(connection);
}

void QRTPTunnelTCP::connectionRecord(ConnectionObject* connection, const uint8_t* payload, int length,
                                     uint8_t type) {
    using State = ConnectionObject::State;
    ScopedLock guard(&lock);
    switch (type) {
    case QRTP_RECORD_DATA:
        appendOutput(connection, payload, length);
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
            wakeThread();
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
            wakeThread();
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
        sendRecord(connection, &kPingAnswer, 1, QRTP_RECORD_ACK, guard);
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

// Under the lock, on the engine thread: never writes the socket, only hands the bytes to the
// tunnel thread.
void QRTPTunnelTCP::appendOutput(ConnectionObject* connection, const uint8_t* payload, int length) {
    if (length <= 0 || connection->isEnding() || connection->overflowed)
        return;
    const bool wasEmpty = connection->output.empty();
    const int64_t now = platform::Clock::current().monotonicMilliseconds();
    if (!connection->output.append(payload, static_cast<size_t>(length), now)) {
        // The tunnel thread ends the connection (it sends its CLOSE) and drops the bytes: it may be
        // writing them right now.
        connection->overflowed = true;
        if (connection->state != ConnectionObject::State::Connected) {
            LOG_INFO("Closing a TCP connection: more than %zu bytes arrived before it was up",
                     LocalOutputBuffer::CAPACITY);
            closeConnection(connection, "too much data arrived before it was up");
        }
        wakeThread();
        return;
    }
    counters.addBytesReceived(static_cast<uint64_t>(length));
    if (wasEmpty && connection->state == ConnectionObject::State::Connected)
        wakeThread(); // the socket is watched for room from now on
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
    wakeThread(); // its socket is settled and the connection deleted by the tunnel thread
}
