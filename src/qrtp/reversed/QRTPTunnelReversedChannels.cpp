// The engine's side of the reverse tunnel: records, errors and disconnects of its channels, the
// Access Point's offers, and the dispatcher's answers to them.
#include "qrtp/reversed/QRTPTunnelReversed.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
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
#include "qrtp/reversed/ReversedConnectMessage.h"
#include "qrtp/reversed/ReversedConnectionObject.h"
#include "qrtp/reversed/ReversedEndpoint.h"
#include "qrtp/reversed/ReversedFirstDatagramMessage.h"

#include <memory>

namespace {

// The one code that connectIncoming logs without raising an alert.
constexpr uint32_t kEndpointFailed = 5030159;
constexpr uint32_t kTooManyConnections = 5030162;
constexpr uint32_t kNoTcpSocket = 5030163;
constexpr uint32_t kNoUserPorts = 5030164;
constexpr uint32_t kNoUdpSocket = 5030165;
constexpr uint32_t kConnectionRefused = 10061;
// Upper bound on how long one offer can hold the dispatcher thread in its local connect.
constexpr int kLocalConnectMs = 5000;
constexpr uint8_t kAckPing = 9;
constexpr unsigned kChannelsUdpLog = 0x10;

using ConnectionObject = QRTPTunnelReversed::ConnectionObject;

// The owner is set when a channel gets its connection object and cleared in onChannelDisconnect,
// so null means there is no object yet or no longer one. Call it under connectionsMutex, which
// guards both changes.
ConnectionObject* ownerOf(QRTPChannel* channel) {
    return static_cast<ConnectionObject*>(channel->owner);
}

// Binds the socket to the address with a port the system chooses and reads the port back.
void bindToAcquired(ConnectionObject& object, uint32_t address) {
    platform::Ipv4Endpoint bound = reversedEndpoint(address, 0);
    uint32_t error = platform::bindSocket(object.socket, bound);
    if (error == 0)
        error = platform::localAddress(object.socket, bound);
    if (error != 0)
        throw reversedSocketError(kNoUserPorts, error);
    // Kept in the object because the address entry is added with this pair and must be removed
    // with the same one.
    object.localAddress = bound.address;
    object.localPort = reversedHostPort(bound);
}

} // namespace

// Holds the lock for the whole dispatch, so the handlers called from here see a steady state and
// must not wait. A record for a channel without an object is dropped.
void QRTPTunnelReversed::receivedQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length,
                                            uint8_t type) {
    ScopedLock guard(&connectionsMutex);
    ConnectionObject* object = ownerOf(channel);
    if (object == nullptr)
        return;
    switch (type) {
    // Data on a channel that is neither TCP nor UDP, such as the acquire channel, is dropped.
    case QRTP_RECORD_DATA:
        if (object->protocol == ConnectionObject::PROTOCOL_TCP)
            dataToClient(object, payload, length);
        else if (object->protocol == ConnectionObject::PROTOCOL_UDP)
            datagramToClient(object, payload, length);
        break;
    case QRTP_RECORD_AUTH_REQUEST:
    case QRTP_RECORD_AUTH_CHALLENGE:
    case QRTP_RECORD_SSO_REQUEST:
        postAuthMessage(type, channel->engine, channel, payload, length);
        break;
    case QRTP_RECORD_PING:
        if (object->engine != nullptr)
            object->engine->sendQRTPRecord(channel, &kAckPing, 1, QRTP_RECORD_ACK);
        break;
    // The pair is still established at this point, so closeConnectionPair answers with a CLOSE of
    // its own before it closes the channel.
    case QRTP_RECORD_CLOSE:
        closeConnectionPair(object);
        break;
    // Only checks the reply and stores the offered address. The tunnel thread goes on from there
    // in completeAcquisition, because the service call may wait.
    case QRTP_RECORD_ACQUIRE_IP_REPLY:
        acquireReply(object, payload, length);
        break;
    default:
        break;
    }
}

// An error while the acquire request is unanswered is an outcome of the acquisition; in other
// states it ends the connection.
void QRTPTunnelReversed::onChannelError(QRTPChannel* channel, const Ezo& error) {
    ScopedLock guard(&connectionsMutex);
    ConnectionObject* object = ownerOf(channel);
    if (object == nullptr)
        return;
    // The channel is left open here: the state alone makes acquireAddress return -1, and
    // handleAcquireRequest closes the channel when an address is asked for again.
    if (object == acquireContext && object->state == ConnectionObject::State::ACQUIRE_INIT) {
        postAlert(error);
        object->state = ConnectionObject::State::ACQUIRE_FAILED;
        signalAcquireDone();
        return;
    }
    closeConnectionPair(object);
    postAlert(error);
}

// The engine's last word on a channel. It undoes what was set up for the channel, cuts the links
// between channel and object, and only then lets the object be deleted. The fields used for the
// clean-up, engine above all, must stay set until those calls are done.
void QRTPTunnelReversed::onChannelDisconnect(QRTPChannel* channel) {
    ScopedLock guard(&connectionsMutex);
    ConnectionObject* object = ownerOf(channel);
    if (object == nullptr)
        return;
    // Protocol 0 marks the acquire channel, whose id acquire reserved. addressLost compares the
    // object's engine with the listening one, so it has to run before engine is cleared.
    if (object->protocol == 0) {
        addressLost(object);
        if (object->engine != nullptr)
            object->engine->releaseChannelId(channel->id);
    }
    // The entry is found by the values it was added with in connectIncoming or
    // datagramChannelCreated, so these fields must not change during the connection's life.
    if (object->protocol == ConnectionObject::PROTOCOL_TCP)
        removeLocalToOrgAddress(object->localAddress, object->localPort, object->internalAddress,
                                object->internalPort, object->clientAddress, object->clientPort);
    else if (object->protocol == ConnectionObject::PROTOCOL_UDP)
        removeIncomingUdpAddress(object->localAddress, object->localPort);
    // Gives back the engine reference taken when the channel was set up. An Ezo is swallowed
    // because the steps below must still run: without done.post, a thread waiting for this object
    // would never wake.
    try {
        if (object->engine != nullptr)
            releaseChannelEngine(object->engine);
    } catch (const Ezo&) {
    }
    // From here on, a late callback for this channel finds no owner and returns.
    channel->owner = nullptr;
    object->state = ConnectionObject::State::DELETE;
    object->engine = nullptr;
    object->channel = nullptr;
    // The object must not be touched after this: releaseIp and handleAcquireRequest delete it as
    // soon as their wait ends.
    object->done.post();
    rebuildEvent.signal();
}

// Runs on the engine thread, so it only checks that an address is held and posts a message. The
// connect, which can take seconds, happens in connectIncoming on the dispatcher. The offered
// client address is left unnamed because it is not used.
void QRTPTunnelReversed::incomingConnection(QRTPChannelEngine* engine, QRTPChannel* channel, uint32_t,
                                            uint16_t clientPort, uint32_t internalAddress,
                                            uint16_t internalPort, const char* resourceId,
                                            const char* displayName) {
    uint32_t address = 0;
    {
        // The lock covers the check and the copy of the address, not the post. The tunnel may stop
        // before the message is handled, which is why connectIncoming tests stopped again.
        ScopedLock guard(&connectionsMutex);
        if (stopped || acquireContext == nullptr ||
            acquireContext->state != ConnectionObject::State::ACQUIRE_IP)
            throw Ezo(kTooManyConnections); // the engine drops the offer
        address = acquiredAddress;
    }
    // The local service is reached at the acquired address, whatever the offer names.
    usercomm::UserCommunication::post(Reference<ReversedConnectMessage>(new ReversedConnectMessage(
                                          this, engine, channel, address, clientPort, internalAddress,
                                          internalPort, resourceId, displayName)),
                                      ReversedConnectMessage::handle);
}

void QRTPTunnelReversed::connectionAck(QRTPChannelEngine*, QRTPChannel* channel) {
    ScopedLock guard(&connectionsMutex);
    ConnectionObject* object = ownerOf(channel);
    // A connection closed before the acknowledgement came is no longer in PENDING_ESTABLISH, so a
    // late one cannot revive it.
    if (object != nullptr && object->state == ConnectionObject::State::PENDING_ESTABLISH) {
        object->state = ConnectionObject::State::ESTABLISHED;
        rebuildEvent.signal();
    }
}

// Reaches the local service first and accepts the channel only when that has worked. Steps that
// fail by throwing Ezo meet in the catch block, which takes back the address entry and refuses the
// channel. The lock is held at the start and at the end but not during the connect, so the engine
// thread can go on meanwhile.
void QRTPTunnelReversed::connectIncoming(QRTPChannelEngine* engine, QRTPChannel* channel,
                                         uint32_t clientAddress, uint16_t clientPort,
                                         uint32_t internalAddress, uint16_t internalPort) {
    std::unique_ptr<ConnectionObject> object;
    // Tells the catch block whether an address entry has been added and must be removed.
    bool driverEntry = false;
    bool refusedByPeer = false;
    try {
        {
            ScopedLock guard(&connectionsMutex);
            // The limit is inclusive: with 58 connections open the offer goes on, with 59 it is
            // refused.
            if (stopped || connections.size() >= MAX_CONNECTIONS)
                throw Ezo(kTooManyConnections);
        }
        object = newConnectionObject();
        object->state = ConnectionObject::State::PENDING_ESTABLISH;
        object->channel = channel;
        object->engine = engine;
        object->protocol = ConnectionObject::PROTOCOL_TCP;
        object->clientAddress = clientAddress;
        object->clientPort = clientPort;
        object->internalAddress = internalAddress;
        object->internalPort = internalPort;
        uint32_t error = 0;
        object->socket = platform::createTcpSocket(error);
        if (object->socket == platform::kInvalidSocket)
            throw reversedSocketError(kNoTcpSocket, error);
        // Binding before the connect fixes the local port early, so the address entry can name it
        // before the connection exists. The socket's own address and the service's address are
        // both the acquired one.
        bindToAcquired(*object, clientAddress);
        addLocalToOrgAddress(object->localAddress, object->localPort, internalAddress, internalPort,
                             clientAddress, clientPort);
        driverEntry = true;
        error = platform::connectWithTimeout(object->socket, reversedEndpoint(clientAddress, clientPort),
                                             kLocalConnectMs);
        if (error != 0) {
            Ezo failure(kEndpointFailed);
            if (error == qrtp::kAddressInUse) {
                failure.addDetail("reason", "Port is already in use, failed to connect");
            } else if (error == kConnectionRefused) {
                failure.addDetail("reason", "Connection to end-point was refused by peer");
                // Passed on to refuseChannel, so the engine can tell a refusal by the service from
                // other failures, such as a time-out.
                refusedByPeer = true;
            } else {
                failure.addDetail("WinError", systemErrorText(error));
            }
            throw failure;
        }
        // This reference belongs to the connection and is given back in onChannelDisconnect, or
        // just below when the tunnel has stopped.
        addChannelEngineRef(engine);
        ScopedLock guard(&connectionsMutex);
        // The connect ran without the lock, so stop may have come in between. A connection added
        // now would join a list whose thread has already ended its loop. The lock is let go before
        // the engine reference is released.
        if (stopped) {
            guard.unlock();
            releaseChannelEngine(engine);
            throw Ezo(kTooManyConnections);
        }
        // Owner, list entry and connectChannel share one lock, so an engine callback that takes
        // connectionsMutex waits until the object is in place.
        channel->owner = object.get();
        connections.push_back(object.release());
        engine->connectChannel(channel, this);
        rebuildEvent.signal();
    } catch (const Ezo& error) {
        if (driverEntry)
            removeLocalToOrgAddress(object->localAddress, object->localPort, internalAddress, internalPort,
                                    clientAddress, clientPort);
        object.reset();
        // A local service that cannot be reached is only logged, while a lack of sockets, ports or
        // connection slots also raises an alert.
        if (error.getCode() != kEndpointFailed)
            postAlert(error);
        LOG_DEBUG("Reverse connection to port %u refused (%u)", static_cast<unsigned>(clientPort),
                  static_cast<unsigned>(error.getCode()));
        engine->refuseChannel(channel, this, refusedByPeer);
    }
}

// Returns this to accept the flow and null to refuse it. Unlike TCP there is no connect to wait
// for, so the whole set-up runs on the engine thread. The object stays local until the end and is
// linked to the channel and the list in one locked step, once socket, address entry and engine
// reference exist.
QRTPChannelReceiver* QRTPTunnelReversed::datagramChannelCreated(QRTPChannelEngine* engine,
                                                                QRTPChannel* channel, uint32_t,
                                                                uint16_t clientPort, uint32_t internalAddress,
                                                                uint16_t internalPort, const char* resourceId,
                                                                const char* displayName) {
    auto object = newConnectionObject();
    bool driverEntry = false;
    try {
        uint32_t address = 0;
        {
            ScopedLock guard(&connectionsMutex);
            if (stopped || acquireContext == nullptr ||
                acquireContext->state != ConnectionObject::State::ACQUIRE_IP)
                return nullptr;
            // Each flow costs a socket: beyond the bound the engine refuses the offer.
            if (connections.size() >= MAX_CONNECTIONS) {
                LOG_INFO("Refused a reverse UDP channel: %zu connections are open already",
                         connections.size());
                return nullptr;
            }
            address = acquiredAddress;
        }
        // Every new flow waits for its first datagram to be confirmed; datagrams go to the
        // acquired address only, whatever the offer names.
        object->state = ConnectionObject::State::ESTABLISHED_UDP;
        // Makes datagramToClient hold the first datagram and ask about it instead of sending it.
        object->subState = ConnectionObject::SubState::UDP_AWAITING_FIRST;
        uint32_t error = 0;
        object->socket = platform::createUdpSocket(error);
        if (object->socket == platform::kInvalidSocket)
            throw reversedSocketError(kNoUdpSocket, error);
        // A fixed local port is needed before the address entry can be added, and the service's
        // answers come back to it.
        bindToAcquired(*object, address);
        // datagramToClient sends on this socket from the engine thread with the lock held, so a
        // send that waited would hold up the other threads that need the lock.
        platform::setNonBlocking(object->socket, true);
        object->clientAddress = address;
        object->clientPort = clientPort;
        object->internalAddress = internalAddress;
        object->internalPort = internalPort;
        object->resourceId = resourceId ? resourceId : "";
        object->displayName = displayName ? displayName : "";
        object->protocol = ConnectionObject::PROTOCOL_UDP;
        object->channel = channel;
        object->engine = engine;
        LOG_CATEGORY(kChannelsUdpLog, LOG_LEVEL_DEBUG, "Reverse UDP Proxy Create Connection:");
        LOG_CATEGORY(kChannelsUdpLog, LOG_LEVEL_DEBUG, "   Remote: %s:%hu",
                     platform::ipv4Text(internalAddress).c_str(), internalPort);
        LOG_CATEGORY(kChannelsUdpLog, LOG_LEVEL_DEBUG, "   Local:  %s:%hu",
                     platform::ipv4Text(object->localAddress).c_str(), object->localPort);
        addIncomingUdpAddress(object->localAddress, object->localPort, internalAddress, internalPort, address,
                              clientPort);
        driverEntry = true;
        // Taken before the object is published, because onChannelDisconnect releases one reference
        // for an object that has its engine set.
        addChannelEngineRef(engine);
        ScopedLock guard(&connectionsMutex);
        channel->owner = object.get();
        connections.push_back(object.release());
        rebuildEvent.signal();
        return this;
    } catch (const Ezo& error) {
        // Only an entry that was really added is removed; a failed socket or bind leaves none
        // behind.
        if (driverEntry)
            removeIncomingUdpAddress(object->localAddress, object->localPort);
        postAlert(error);
        return nullptr;
    }
}

// Under connectionsMutex, on the engine thread: the tunnel thread writes the socket.
void QRTPTunnelReversed::dataToClient(ConnectionObject* object, const uint8_t* payload, int length) {
    // PENDING_ESTABLISH is accepted too, since the local socket is connected before the channel
    // is. Bytes that arrive ahead of the acknowledgement are queued, not lost.
    if ((object->state != ConnectionObject::State::ESTABLISHED &&
         object->state != ConnectionObject::State::PENDING_ESTABLISH) ||
        length <= 0)
        return;
    // Read before the append changes it. If bytes were already waiting, the tunnel thread has been
    // woken for them, and another signal is needed only when append returns true.
    const bool wasEmpty = object->output.empty();
    // Past the memory budget the tunnel thread spills; from now on the socket is watched for room.
    if (object->output.append(payload, static_cast<size_t>(length),
                              platform::Clock::current().monotonicMilliseconds()) ||
        wasEmpty)
        rebuildEvent.signal();
}

// Under connectionsMutex.
void QRTPTunnelReversed::datagramToClient(ConnectionObject* object, const uint8_t* payload, int length) {
    // The sub-state decides what happens to a datagram: the first is held and put to the user,
    // those that follow wait behind it, and after approval they are sent directly once the queue
    // is empty. A refused flow drops them.
    switch (object->subState) {
    case ConnectionObject::SubState::UDP_AWAITING_FIRST: {
        object->pending.emplace_back(payload, length);
        // Moved on before the message is posted, because confirmFirstDatagram ignores an answer in
        // other sub-states. It also keeps a second datagram from asking again.
        object->subState = ConnectionObject::SubState::UDP_CONFIRMING;
        // The message gets its own copy of the addresses, which it can show without taking the
        // tunnel's lock.
        ReversedFirstDatagramMessage::Flow flow;
        flow.clientAddress = object->clientAddress;
        flow.clientPort = object->clientPort;
        flow.internalAddress = object->internalAddress;
        flow.internalPort = object->internalPort;
        flow.displayName = object->displayName;
        try {
            usercomm::UserCommunication::post(
                Reference<ReversedFirstDatagramMessage>(
                    new ReversedFirstDatagramMessage(this, object->engine, object->channel, flow)),
                ReversedFirstDatagramMessage::handle);
        } catch (const Ezo&) {
            // Nobody can confirm it: the flow is refused.
            object->pending.clear();
            object->subState = ConnectionObject::SubState::UDP_REFUSED;
            closeConnectionPair(object);
        }
        return;
    }
    // The first datagram counts toward the limit of 100, so 99 more can wait with it. Further ones
    // are dropped until the answer comes.
    case ConnectionObject::SubState::UDP_CONFIRMING:
        if (object->pending.size() < MAX_CONFIRMING_DATAGRAMS)
            object->pending.emplace_back(payload, length);
        return;
    case ConnectionObject::SubState::UDP_CONFIRMED:
        if (!object->pending.empty()) {
            // The confirmed flow's queue is still being written: keep the order.
            object->pending.emplace_back(payload, length);
            return;
        }
        break;
    default:
        return; // refused
    }
    // A confirmed flow may have been closed since; its late datagrams are dropped.
    if (object->state != ConnectionObject::State::ESTABLISHED_UDP)
        return;
    LOG_CATEGORY(kChannelsUdpLog, LOG_LEVEL_DEBUG,
                 "Reverse UDP Proxy %d bytes from server to client:", length);
    LOG_CATEGORY(kChannelsUdpLog, LOG_LEVEL_DEBUG, "   Local:  %s:%hu",
                 platform::ipv4Text(object->localAddress).c_str(), object->localPort);
    LOG_CATEGORY(kChannelsUdpLog, LOG_LEVEL_DEBUG, "   Remote: %s:%hu",
                 platform::ipv4Text(object->internalAddress).c_str(), object->internalPort);
    LOG_CATEGORY(kChannelsUdpLog, LOG_LEVEL_DEBUG, "   Client: %s:%hu",
                 platform::ipv4Text(object->clientAddress).c_str(), object->clientPort);
    uint32_t error = 0;
    // A failed send loses this datagram but does not end the flow, and only datagrams that were
    // sent are counted.
    if (platform::sendDatagram(object->socket, payload, static_cast<size_t>(length),
                               reversedEndpoint(object->clientAddress, object->clientPort), error) >= 0)
        counters.addBytesReceived(static_cast<uint64_t>(length));
}

// Applies the answer to the question datagramToClient posted. The flow may have ended or been
// answered already, so anything but a UDP flow in UDP_CONFIRMING is left alone.
void QRTPTunnelReversed::confirmFirstDatagram(QRTPChannel* channel, bool accepted) {
    ScopedLock guard(&connectionsMutex);
    ConnectionObject* object = ownerOf(channel);
    if (object == nullptr || object->protocol != ConnectionObject::PROTOCOL_UDP ||
        object->subState != ConnectionObject::SubState::UDP_CONFIRMING)
        return;
    if (!accepted) {
        // Nothing more of this flow reaches the computer.
        LOG_INFO("Reverse UDP flow from %s:%hu declined", platform::ipv4Text(object->internalAddress).c_str(),
                 object->internalPort);
        object->pending.clear();
        // Set before the close, so datagrams that still arrive while the channel is ending are
        // dropped by datagramToClient.
        object->subState = ConnectionObject::SubState::UDP_REFUSED;
        closeConnectionPair(object);
        return;
    }
    // Confirmed from now on, so the service's answers pass while the queue is written; what
    // arrives meanwhile joins the queue behind the rest. Each datagram leaves the queue only once
    // it is sent: an empty queue is what lets the engine thread send directly.
    object->subState = ConnectionObject::SubState::UDP_CONFIRMED;
    // Both conditions are tested again after each send, since the lock was free meanwhile. With A
    // and B queued and C arriving while A is sent, the queue is A B C; A is then removed, and B
    // and C follow in order. If the flow is closed, the rest stays unsent.
    while (!object->pending.empty() && object->state == ConnectionObject::State::ESTABLISHED_UDP) {
        // Datagram, socket and target are read under the lock because the send below runs without
        // it.
        const ByteBuffer datagram = object->pending.front();
        const int socket = object->socket;
        const platform::Ipv4Endpoint to = reversedEndpoint(object->clientAddress, object->clientPort);
        // Without the lock the engine thread can keep adding to the queue, and a slow send does
        // not hold up the other connections.
        guard.unlock();
        uint32_t error = 0;
        const int sent = platform::sendDatagram(socket, datagram.data(),
                                                static_cast<size_t>(datagram.getLength()), to, error);
        guard.relock(&connectionsMutex);
        if (object->state == ConnectionObject::State::ESTABLISHED_UDP && !object->pending.empty())
            object->pending.pop_front();
        // Counted by the result of the send alone, even if the flow was closed while it ran.
        if (sent >= 0)
            counters.addBytesReceived(static_cast<uint64_t>(datagram.getLength()));
    }
}
