/*
 * Handles what the engine reports about a tunnel's channels. Each callback takes the tunnel lock
 * and looks the flow up by its channel, since the flow may already be finished. An acknowledgement
 * establishes the flow and sends its held datagrams, and data records then go to the local client
 * as datagrams. Alerts, close records and errors start the closing; the disconnect callback
 * finishes it.
 */
#include "qrtp/udp/QRTPTunnelUDP.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/system/Clock.h"
#include "qrtp/engine/QRTPChannel.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/udp/QRTPTunnelUDPConnectionObject.h"

namespace {

constexpr unsigned kForwardLog = 0x02;

} // namespace

// The flow the channel serves; null once its channel is gone (the engine may still be on its way
// with a record of it).
QRTPTunnelUDP::ConnectionObject* QRTPTunnelUDP::flowOf(QRTPChannel* channel) {
    // Finished flows keep a null channel while they are still listed, so a null argument would
    // match one of them.
    if (channel == nullptr)
        return nullptr;
    for (ConnectionObject* flow : flows)
        if (flow->channel == channel)
            return flow;
    return nullptr;
}

void QRTPTunnelUDP::receivedQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length,
                                       uint8_t type) {
    ScopedLock guard(&lock);
    ConnectionObject* flow = flowOf(channel);
    if (flow == nullptr)
        return;
    // Any record counts as activity, pings included, and puts off the idle limit that sweep
    // applies.
    flow->lastActivityMs = platform::Clock::current().monotonicMilliseconds();
    switch (type) {
    case QRTP_RECORD_DATA: {
        if (flow->state != ConnectionObject::State::Established)
            return;
        LOG_CATEGORY(kForwardLog, LOG_LEVEL_DEBUG,
                     "Forward UDP Proxy %d bytes from server to client:", length);
        LOG_CATEGORY(kForwardLog, LOG_LEVEL_DEBUG, "   Client: %s:%hu",
                     platform::ipv4Text(flow->clientAddress).c_str(), flow->clientPort);
        LOG_CATEGORY(kForwardLog, LOG_LEVEL_DEBUG, "   Remote: %s:%hu",
                     platform::ipv4Text(flow->remoteAddress).c_str(), flow->remotePort);
        // A dynamic flow answers from its own socket, whose address openFlow registered; flows of
        // a fixed tunnel share the tunnel's socket.
        const int from = dynamic ? flow->ownSocket : socket;
        const platform::Ipv4Endpoint client{flow->clientAddress, platform::portToNetwork(flow->clientPort)};
        uint32_t error = 0;
        const int sent = platform::sendDatagram(from, payload, static_cast<size_t>(length), client, error);
        // Zero is a success, an empty datagram. A failure closes a dynamic flow, while a fixed
        // tunnel just loses this answer.
        if (sent >= 0)
            counters.addBytesReceived(static_cast<uint64_t>(sent));
        else if (dynamic)
            closeFlow(flow);
        return;
    }
    case QRTP_RECORD_ACK:
        // Later acknowledgements change nothing. State and queue change under one hold of the
        // lock, so forward cannot send a newer datagram ahead of the held ones.
        if (flow->state == ConnectionObject::State::OpenSent) {
            flow->state = ConnectionObject::State::Established;
            flushQueue(flow);
        }
        return;
    case QRTP_RECORD_ALERT:
        closeFlow(flow);
        return;
    case QRTP_RECORD_CLOSE:
        // A flow already Closing keeps its state: set back to Refused, it would make closeFlow
        // close the channel a second time.
        if (flow->isOpen())
            flow->state = ConnectionObject::State::Refused;
        closeFlow(flow);
        return;
    case QRTP_RECORD_PING:
        // A ping is answered with an ACK record whose single byte is the ping type.
        flow->engine->sendQRTPRecord(channel, &QRTP_RECORD_PING, 1, QRTP_RECORD_ACK);
        return;
    case QRTP_RECORD_AUTH_REQUEST:
    case QRTP_RECORD_AUTH_CHALLENGE:
    case QRTP_RECORD_SSO_REQUEST:
        postAuthMessage(type, flow->engine, channel, payload, length);
        return;
    default:
        return;
    }
}

void QRTPTunnelUDP::onChannelError(QRTPChannel* channel, const Ezo& error) {
    {
        ScopedLock guard(&lock);
        ConnectionObject* flow = flowOf(channel);
        if (flow == nullptr)
            return;
        closeFlow(flow);
    }
    postError(error);
}

void QRTPTunnelUDP::onChannelDisconnect(QRTPChannel* channel) {
    ScopedLock guard(&lock);
    // The flow is finished but not deleted here; deleteDisconnected or shutdown does that on the
    // tunnel thread.
    if (ConnectionObject* flow = flowOf(channel))
        finishFlow(flow);
}
