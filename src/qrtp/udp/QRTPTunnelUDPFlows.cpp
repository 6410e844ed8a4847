/*
 * Opens and ends the flows of a UDP tunnel. openFlow takes an engine and a channel, lists the
 * flow, holds its first datagram and leaves the connect request to a UDPConnectMessage, which asks
 * the user first where that is required. closeFlow starts the end by having the engine close the
 * channel, and finishFlow completes it once the channel is gone. Several of these functions run
 * with the tunnel lock already held and take it again, so that lock has to stay recursive.
 */
#include "qrtp/udp/QRTPTunnelUDP.h"

#include "base/ezo/Ezo.h"
#include "base/net/RecentFlowTable.h"
#include "base/objects/UserCommunication.h"
#include "base/text/SystemErrorText.h"
#include "base/threads/ScopedLock.h"
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/system/Clock.h"
#include "qrtp/engine/QRTPChannel.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/udp/QRTPTunnelUDPConnectionObject.h"
#include "qrtp/udp/UDPConnectMessage.h"

#include <memory>
#include <utility>

namespace {

constexpr uint32_t kNoResource = 5030136;

int64_t nowMs() {
    return platform::Clock::current().monotonicMilliseconds();
}

} // namespace

bool QRTPTunnelUDP::openFlow(const uint8_t* payload, size_t length, const platform::Ipv4Endpoint& sender,
                             uint32_t remoteAddress, uint16_t remotePort, uint32_t processId) {
    // The user is asked when there is an accept listener and, in a dynamic tunnel, the destination
    // also has confirm set. Otherwise the request goes out at once.
    bool confirm = acceptListener != nullptr;
    if (dynamic) {
        const CountedPtr<Destination> destination = findDestination(remoteAddress, remotePort);
        if (destination.isNull()) {
            Ezo error(kNoResource, "ip", platform::ipv4Text(remoteAddress));
            error.addDetail("port", static_cast<int>(remotePort));
            postError(error);
            return false;
        }
        confirm = confirm && destination->confirm;
    }
    try {
        auto created = std::make_unique<ConnectionObject>();
        created->clientAddress = sender.address;
        // Kept in host order, the form forward compares with: on a little-endian machine port 8080
        // (0x1F90) arrives as 36895 (0x901F).
        created->clientPort = platform::portFromNetwork(sender.port);
        created->remoteAddress = remoteAddress;
        created->remotePort = remotePort;
        created->lastActivityMs = nowMs();
        // Not under the tunnel lock: connecting takes the module lock, which the engine thread's
        // callbacks take after the tunnel lock.
        QRTPChannelEngine* engine = getChannelEngine(serverHost, serverPort, true);
        ScopedLock guard(&lock);
        QRTPChannel* channel = nullptr;
        try {
            channel = engine->openChannel(this, __FILE__, __LINE__);
        } catch (const Ezo&) {
            guard.unlock(); // releasing the last user of a bad engine joins its thread
            releaseChannelEngine(engine);
            throw;
        }
        // Until the channel is open the unique_ptr owns the flow, so a failed openChannel frees
        // it.
        ConnectionObject* flow = created.release();
        flow->engine = engine;
        flow->channel = channel;
        flow->channel->owner = flow;
        // Listed from now on, so later datagrams of the sender wait on it while the user is asked,
        // and only the thread deletes it, once its channel is gone.
        flows.push_back(flow);

        if (dynamic) {
            uint32_t error = 0;
            flow->ownSocket = platform::createUdpSocket(error);
            // Address 0 and port 0 let the system choose a free port; localAddress then reads back
            // which one it gave.
            platform::Ipv4Endpoint local{0, 0};
            if (flow->ownSocket == platform::kInvalidSocket ||
                (error = platform::bindSocket(flow->ownSocket, local)) != 0 ||
                (error = platform::localAddress(flow->ownSocket, local)) != 0) {
                platform::closeSocket(flow->ownSocket);
                // Cleared before closeFlow, so releaseOwnSocket does not close it again or remove
                // an address that was never registered.
                flow->ownSocket = platform::kInvalidSocket;
                closeFlow(flow);
                throw Ezo(qrtp::kCannotListen, "WinError", systemErrorText(error));
            }
            flow->localAddress = local.address;
            flow->localPort = platform::portFromNetwork(local.port);
            addIncomingUdpAddress(flow->localAddress, flow->localPort, remoteAddress, remotePort,
                                  flow->clientAddress, flow->clientPort);
        }
        flow->state = ConnectionObject::State::New;
        flow->queue.emplace_back(payload, payload + length);

        // The constructor sets heldByMessage while the lock is still held, so the flow stays valid
        // after the unlock even if its channel goes meanwhile.
        Reference<UDPConnectMessage> message(
            new UDPConnectMessage(this, flow, remoteAddress, remotePort, sender, processId));
        guard.unlock();
        if (confirm) {
            usercomm::UserCommunication::post(message, UDPConnectMessage::handle);
        } else {
            RecentFlowTable::record(flow->clientAddress, flow->clientPort, remoteAddress, remotePort);
            message->sendConnectRequest();
        }
        // True means the flow is set up, not that the server accepted it; a connect request that
        // fails is reported by the message itself.
        return true;
    } catch (const Ezo& error) {
        postError(error);
        return false;
    }
}

// May be called again at a later stage: the own socket is released once and the channel closed
// once. The flow stays listed until finishFlow has marked it Disconnected.
void QRTPTunnelUDP::closeFlow(ConnectionObject* flow) {
    ScopedLock guard(&lock);
    if (!flow->queue.empty()) {
        if (flow->state == ConnectionObject::State::Established) {
            try {
                flushQueue(flow);
            } catch (const Ezo&) {
            }
        }
        flow->queue.clear();
    }
    releaseOwnSocket(flow);
    if (flow->state == ConnectionObject::State::Closing ||
        flow->state == ConnectionObject::State::Disconnected)
        return;
    // Set before closeChannel, so a nested closeFlow returns above. From here isOpen is false and
    // forward opens a new flow for the sender's next datagram.
    flow->state = ConnectionObject::State::Closing;
    if (flow->engine != nullptr && flow->channel != nullptr)
        flow->engine->closeChannel(flow->channel);
}

// Held datagrams go out oldest first; after a failed send the rest are dropped and the flow closed.
void QRTPTunnelUDP::flushQueue(ConnectionObject* flow) {
    ScopedLock guard(&lock);
    // Taken out before sending, so closeFlow finds an empty queue after a failure and does not
    // come back here. If the second of three datagrams fails, the first is counted and the other
    // two are dropped.
    std::deque<std::vector<uint8_t>> held = std::move(flow->queue);
    flow->queue.clear();
    bool failed = false;
    for (const std::vector<uint8_t>& datagram : held) {
        const int64_t now = nowMs();
        // Stays -1 when the send throws, so an exception ends the loop just as a result of 0 does.
        int sent = -1;
        try {
            sent = flow->engine->sendQRTPRecord(flow->channel, datagram.data(),
                                                static_cast<int>(datagram.size()), QRTP_RECORD_DATA);
        } catch (const Ezo&) {
        }
        if (sent < 1) {
            failed = true;
            break;
        }
        flow->lastActivityMs = now;
        counters.addBytesSent(static_cast<uint64_t>(sent));
    }
    if (failed)
        closeFlow(flow);
}

void QRTPTunnelUDP::releaseOwnSocket(ConnectionObject* flow) {
    if (flow->ownSocket == platform::kInvalidSocket)
        return;
    // Unregistered while the port is still ours: once the socket is closed, the system may give
    // the port to another one.
    removeIncomingUdpAddress(flow->localAddress, flow->localPort);
    platform::closeSocket(flow->ownSocket);
    flow->ownSocket = platform::kInvalidSocket;
}

// The caller holds the tunnel lock. waitGone clears flow->engine beforehand, because it releases
// the engine itself after unlocking.
void QRTPTunnelUDP::finishFlow(ConnectionObject* flow) {
    releaseOwnSocket(flow);
    if (flow->engine != nullptr) {
        try {
            releaseChannelEngine(flow->engine);
        } catch (const Ezo&) {
        }
    }
    flow->state = ConnectionObject::State::Disconnected;
    flow->engine = nullptr;
    // flowOf no longer finds the flow after this, so late records of the channel are ignored.
    flow->channel = nullptr;
    flow->done.post();
}
