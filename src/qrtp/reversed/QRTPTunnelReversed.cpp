/*
 * Sets up and tears down the reverse tunnel and closes its connections. The constructor opens a
 * loopback UDP socket and records its port; stop and the destructor signal the tunnel thread and
 * join it. Callers on other threads ask for an address through a pair of events, one to request
 * and one to report the outcome. Connection state is shared with the engine and dispatcher threads
 * under connectionsMutex, and closing only starts the end of a channel: the object may go once the
 * engine has reported the disconnect.
 */
#include "qrtp/reversed/QRTPTunnelReversed.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/netconfig/RouteChangeMonitor.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/reversed/ReversedConnectionObject.h"
#include "qrtp/reversed/ReversedEndpoint.h"

#include <cstring>

namespace {

constexpr uint32_t kSocketFailed = 1030165;
constexpr uint8_t kCloseReason = 0;

} // namespace

QRTPTunnelReversed::QRTPTunnelReversed(const char* serverHost, uint16_t serverPort,
                                       const uint8_t executableDigest[16],
                                       VirtualAddressProviderFactory addressProvider)
    : serverHost(serverHost ? serverHost : ""), serverPort(serverPort),
      addressProvider(std::move(addressProvider)) {
    std::memcpy(this->executableDigest, executableDigest, sizeof this->executableDigest);
    uint32_t error = 0;
    localSocket = platform::createUdpSocket(error);
    if (localSocket == platform::kInvalidSocket)
        throw reversedSocketError(kSocketFailed, error);
    // Only the driver on this computer sends here: a socket open to the network would let any
    // host inject datagrams toward the Access Point's peers.
    platform::Ipv4Endpoint bound = reversedEndpoint(reversedLoopbackAddress(), 0);
    // Port 0 lets the system choose, and localAddress then overwrites bound with the real port.
    // Each step runs only while error is 0, so the first failure is the one reported.
    error = platform::bindSocket(localSocket, bound);
    if (error == 0)
        error = platform::localAddress(localSocket, bound);
    if (error == 0)
        error = platform::setNonBlocking(localSocket, true);
    // A constructor that throws gets no destructor call, so the socket has to be closed here.
    if (error != 0) {
        platform::closeSocket(localSocket);
        throw reversedSocketError(qrtp::kCannotListen, error);
    }
    localPort = reversedHostPort(bound);
}

QRTPTunnelReversed::~QRTPTunnelReversed() {
    stopEvent.signal();
    // The thread must have ended before the objects and the socket it works with are destroyed.
    join();
    for (ConnectionObject* object : connections)
        delete object;
    delete acquireContext;
    platform::closeSocket(localSocket);
}

void QRTPTunnelReversed::getStatistics(TrafficCounters& total) {
    total += counters;
}

void QRTPTunnelReversed::stop() {
    stopEvent.signal();
    join();
}

uint32_t QRTPTunnelReversed::getLocalAddress() {
    return reversedLoopbackAddress();
}

uint16_t QRTPTunnelReversed::getLocalPort() {
    return localPort;
}

uint32_t QRTPTunnelReversed::getAcquiredAddress() {
    ScopedLock guard(&connectionsMutex);
    return acquiredAddress;
}

bool QRTPTunnelReversed::hasServerFlow(uint8_t protocol, uint32_t, uint16_t localPort, uint32_t remoteAddress,
                                       uint16_t remotePort) {
    ScopedLock guard(&connectionsMutex);
    for (const ConnectionObject* object : connections) {
        // The client fields name the local service and the internal fields the host behind the
        // Access Point. A TCP connection still in PENDING_ESTABLISH does not match until
        // connectionAck moves it on.
        if (object->protocol == protocol && object->clientPort == localPort &&
            object->internalAddress == remoteAddress && object->internalPort == remotePort &&
            (object->state == ConnectionObject::State::ESTABLISHED ||
             object->state == ConnectionObject::State::ESTABLISHED_UDP))
            return true;
    }
    return false;
}

int QRTPTunnelReversed::acquireAddress(int timeoutMs) {
    // Cleared before the request is signalled, so an outcome left from an earlier acquisition does
    // not end this wait at once.
    acquireDoneEvent.clear();
    acquireRequestEvent.signal();
    const bool done = acquireDoneEvent.wait(timeoutMs);
    ScopedLock guard(&connectionsMutex);
    // The event also fires on failure, so the state decides: only ACQUIRE_IP counts as success.
    if (!done || acquireContext == nullptr || acquireContext->state != ConnectionObject::State::ACQUIRE_IP)
        return -1;
    return 0;
}

// Takes connectionsMutex although callers such as receivedQRTPRecord already hold it, so the mutex
// has to allow the same thread to lock it again.
void QRTPTunnelReversed::closeConnectionPair(ConnectionObject* object) {
    ScopedLock guard(&connectionsMutex);
    if (object->socket != platform::kInvalidSocket)
        platform::shutdownSocket(object->socket, platform::SocketShutdown::Both);
    // The farewell record depends on the state, so it is sent before the state changes below. A
    // connection in PENDING_ESTABLISH or ACQUIRE_INIT gets none.
    if (object->engine != nullptr && object->channel != nullptr) {
        try {
            if (object->state == ConnectionObject::State::ESTABLISHED ||
                object->state == ConnectionObject::State::ESTABLISHED_UDP)
                object->engine->sendQRTPRecord(object->channel, &kCloseReason, 1, QRTP_RECORD_CLOSE);
            else if (object->state == ConnectionObject::State::ACQUIRE_IP)
                object->engine->sendQRTPRecord(object->channel, nullptr, 0, QRTP_RECORD_RELEASE_IP);
        } catch (const Ezo& error) {
            LOG_DEBUG("Caught an error in sending QRTP Record");
            postAlert(error);
        }
    }
    if (object->state == ConnectionObject::State::DISCONNECTED ||
        object->state == ConnectionObject::State::DELETE)
        return;
    // Set before closeChannel, so a second call returns above and the channel is closed once.
    object->state = ConnectionObject::State::DISCONNECTED;
    if (object->engine != nullptr && object->channel != nullptr)
        object->engine->closeChannel(object->channel);
}

void QRTPTunnelReversed::releaseIp(ConnectionObject* context) {
    if (context == nullptr)
        return;
    closeConnectionPair(context);
    LOG_DEBUG("Waiting for disconnect in QRTPChannelEngine");
    // onChannelDisconnect posts this after it has let go of the object. It needs connectionsMutex
    // to get there, so the caller must not hold that lock here.
    context->done.wait();
    delete context;
}
