#include "qrtp/udp/QRTPTunnelUDP.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/text/SystemErrorText.h"
#include "base/threads/ScopedLock.h"
#include "driver/common/RedirectHeader.h"
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/system/Clock.h"
#include "qrtp/engine/HeldChannelSend.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/udp/QRTPTunnelUDPConnectionObject.h"

namespace {

constexpr unsigned kRunForwardLog = 0x02;
constexpr int kGoneCheckMs = 1000;

int64_t monotonicNowMs() {
    return platform::Clock::current().monotonicMilliseconds();
}

Ezo socketError(uint32_t error) {
    Ezo ezo(qrtp::kInternalError, "Error", "Error while sending UDP. You may need to restart the Tunnel");
    ezo.addDetail("WinError", systemErrorText(error));
    return ezo;
}

} // namespace

void QRTPTunnelUDP::run() {
    setName("QRTPTunnelUDP");
    try {
        std::vector<uint8_t> buffer(MAX_DATAGRAM + (dynamic ? RedirectHeader::SIZE : 0));
        lastSweepMs = monotonicNowMs();
        while (!stopped) {
            try {
                serve(buffer);
            } catch (const Ezo& error) {
                postError(error);
            }
        }
    } catch (...) {
        logEscapedException("QRTPTunnelUDP");
    }
    shutdown();
}

// One wait on the socket. Idle flows are swept when the wait ends without a datagram, and at
// least every poll interval under steady traffic, so one busy sender cannot keep others' idle
// flows alive.
void QRTPTunnelUDP::serve(std::vector<uint8_t>& buffer) {
    int fd = platform::kInvalidSocket;
    {
        ScopedLock guard(&lock);
        fd = socket;
    }
    uint32_t error = 0;
    const platform::WaitResult result = platform::waitReadable(fd, POLL_INTERVAL_MS, &wake, error);
    if (stopped)
        return;
    switch (result) {
    case platform::WaitResult::Woken:
        wake.clear();
        sweep();
        return;
    case platform::WaitResult::TimedOut:
        sweep();
        return;
    case platform::WaitResult::Failed:
        if (error == qrtp::kConnectionReset || error == qrtp::kTimedOut)
            return;
        throw socketError(error);
    case platform::WaitResult::Ready:
        break;
    }
    receiveOne(buffer);
    if (monotonicNowMs() - lastSweepMs >= POLL_INTERVAL_MS)
        sweep();
}

void QRTPTunnelUDP::receiveOne(std::vector<uint8_t>& buffer) {
    int fd = platform::kInvalidSocket;
    {
        ScopedLock guard(&lock);
        fd = socket;
    }
    platform::Ipv4Endpoint sender;
    bool truncated = false;
    uint32_t error = 0;
    const int received =
        platform::receiveDatagram(fd, buffer.data(), buffer.size(), sender, truncated, error);
    if (received < 0) {
        if (error == qrtp::kWouldBlock || error == qrtp::kConnectionReset || error == qrtp::kTimedOut)
            return;
        throw socketError(error);
    }
    if (received == 0)
        return;
    // One datagram travels as one record: one that does not fit is dropped, never cut.
    if (truncated) {
        LOG_WARNING("Dropped a UDP datagram of %d bytes from %s:%hu: more than one record can carry",
                    received, platform::ipv4Text(sender.address).c_str(),
                    platform::portFromNetwork(sender.port));
        return;
    }
    const uint8_t* payload = buffer.data();
    size_t length = static_cast<size_t>(received);
    if (!dynamic) {
        forward(payload, length, sender, 0, 0, 0);
        return;
    }
    if (length < RedirectHeader::SIZE)
        return;
    const RedirectHeader header = RedirectHeader::read(payload);
    if (!header.hasStandardForm())
        return;
    LOG_CATEGORY(kRunForwardLog, LOG_LEVEL_DEBUG, "Forward UDP Proxy Create Connection:");
    LOG_CATEGORY(kRunForwardLog, LOG_LEVEL_DEBUG, "   Remote: %s:%hu",
                 platform::ipv4Text(header.remoteAddress).c_str(), header.remotePort);
    LOG_CATEGORY(kRunForwardLog, LOG_LEVEL_DEBUG, "   Client: %s:%hu",
                 platform::ipv4Text(header.localAddress).c_str(), header.localPort);
    forward(payload + RedirectHeader::SIZE, length - RedirectHeader::SIZE, sender, header.remoteAddress,
            header.remotePort, header.processId);
}

// Hands the datagram to its flow, or opens one. Flows that are closing no longer match: a new
// datagram of their sender opens a new flow at once instead of waiting for the old one to go.
void QRTPTunnelUDP::forward(const uint8_t* payload, size_t length, const platform::Ipv4Endpoint& sender,
                            uint32_t remoteAddress, uint16_t remotePort, uint32_t processId) {
    {
        ScopedLock guard(&lock);
        countEstablished();
        deleteDisconnected();
        const uint16_t senderPort = platform::portFromNetwork(sender.port);
        for (ConnectionObject* flow : flows) {
            if (!flow->isOpen() || flow->clientAddress != sender.address || flow->clientPort != senderPort ||
                (dynamic && (flow->remoteAddress != remoteAddress || flow->remotePort != remotePort)))
                continue;
            if (flow->state != ConnectionObject::State::Established) {
                if (flow->queue.size() < MAX_HELD_DATAGRAMS)
                    flow->queue.emplace_back(payload, payload + length);
                else
                    LOG_INFO("Dropped a UDP datagram from %s:%hu: %zu are held until its flow is open",
                             platform::ipv4Text(sender.address).c_str(), senderPort, flow->queue.size());
                return;
            }
            // Read before sending: a test that sees the record arrive may move the clock at once.
            const int64_t now = monotonicNowMs();
            // The lock is let go while the record is queued; only this thread deletes flows.
            const int sent = HeldChannelSend::send(*this, flow->engine, flow->channel, payload,
                                                   static_cast<int>(length), QRTP_RECORD_DATA, guard, &lock);
            if (sent > 0) {
                flow->lastActivityMs = now;
                counters.addBytesSent(static_cast<uint64_t>(sent));
            } else {
                closeFlow(flow);
                postError(Ezo(qrtp::kServerClosed));
            }
            return;
        }
        if (flows.size() >= MAX_FLOWS) {
            LOG_INFO("Dropped a UDP datagram from %s:%hu: the tunnel has %zu flows open",
                     platform::ipv4Text(sender.address).c_str(), senderPort, flows.size());
            return;
        }
    }
    openFlow(payload, length, sender, remoteAddress, remotePort, processId);
}

void QRTPTunnelUDP::sweep() {
    const int64_t now = monotonicNowMs();
    lastSweepMs = now;
    ScopedLock guard(&lock);
    for (ConnectionObject* flow : flows) {
        const int64_t limit =
            flow->state == ConnectionObject::State::Established ? ESTABLISHED_IDLE_MS : WAITING_IDLE_MS;
        if (flow->isOpen() && now - flow->lastActivityMs > limit)
            closeFlow(flow);
    }
    countEstablished();
    deleteDisconnected();
}

void QRTPTunnelUDP::countEstablished() {
    counters.resetConnectionCount();
    for (ConnectionObject* flow : flows)
        if (flow->state == ConnectionObject::State::Established)
            counters.incrementConnectionCount();
}

void QRTPTunnelUDP::deleteDisconnected() {
    for (auto it = flows.begin(); it != flows.end();) {
        ConnectionObject* flow = *it;
        if (flow->state == ConnectionObject::State::Disconnected && !flow->heldByMessage) {
            it = flows.erase(it);
            delete flow;
        } else {
            ++it;
        }
    }
}

// Closes every flow and waits until each channel is gone. Flows a connect message still holds stay
// listed (gone already) for the message and the destructor.
void QRTPTunnelUDP::shutdown() {
    stopped = true;
    {
        ScopedLock guard(&lock);
        platform::closeSocket(socket);
        socket = platform::kInvalidSocket;
        counters.resetConnectionCount();
    }
    std::list<ConnectionObject*> held;
    for (;;) {
        ConnectionObject* flow = nullptr;
        {
            ScopedLock guard(&lock);
            if (flows.empty())
                break;
            flow = flows.front();
            if (flow->state != ConnectionObject::State::Disconnected)
                closeFlow(flow);
        }
        waitGone(flow);
        ScopedLock guard(&lock);
        flows.pop_front();
        if (flow->heldByMessage)
            held.push_back(flow);
        else
            delete flow;
    }
    ScopedLock guard(&lock);
    flows.splice(flows.end(), held);
}

// An engine whose thread has ended never reports the channel gone: once the engine is bad, the
// channel is detached from the tunnel and the flow finished here. The detach waits for a callback
// of this flow that may be running, and such a callback takes the lock: it is made without it,
// holding a channel reference so the channel outlives it.
void QRTPTunnelUDP::waitGone(ConnectionObject* flow) {
    for (;;) {
        QRTPChannelEngine* engine = nullptr;
        QRTPChannel* channel = nullptr;
        {
            ScopedLock guard(&lock);
            if (flow->state == ConnectionObject::State::Disconnected)
                return;
            if (flow->engine != nullptr && flow->channel != nullptr && flow->engine->isBad(false)) {
                engine = flow->engine;
                channel = flow->channel;
                engine->addChannelRef(channel);
            }
        }
        if (engine != nullptr) {
            engine->detachReceiver(channel);
            engine->releaseChannelRef(channel);
            ScopedLock guard(&lock);
            if (flow->state != ConnectionObject::State::Disconnected && flow->engine == engine) {
                flow->engine = nullptr;
                finishFlow(flow);
                guard.unlock();
                // Outside the lock: the last user of a bad engine stops it.
                try {
                    releaseChannelEngine(engine);
                } catch (const Ezo&) {
                }
            }
            return;
        }
        flow->done.wait(kGoneCheckMs);
    }
}
