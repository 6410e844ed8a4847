// The tunnel thread: acquisitions, the local sockets, and the end of the tunnel.
#include "qrtp/QRTPTunnelReversed.h"

#include "base/Ezo.h"
#include "base/Logger.h"
#include "base/ScopedLock.h"
#include "base/SystemErrorText.h"
#include "driver/common/RedirectHeader.h"
#include "platform/Clock.h"
#include "platform/Datagram.h"
#include "platform/RouteChangeMonitor.h"
#include "platform/Socket.h"
#include "platform/SocketBind.h"
#include "platform/SocketPoll.h"
#include "qrtp/QRTPChannelEngine.h"
#include "qrtp/QRTPRecordTypes.h"
#include "qrtp/ReversedConnectionObject.h"
#include "qrtp/ReversedEndpoint.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace {

constexpr uint32_t kServerClosed = 5030027;
// receiveNow gives this when no bytes are waiting; localStream then keeps the connection, where
// any other failure closes it.
constexpr uint32_t kWouldBlock = 10035;
constexpr unsigned kUdpLog = 0x10;
// While a local socket has data queued for it, the thread looks again this soon.
constexpr int kFlushRetryMs = 20;

// The fixed entries at the front of the wait list.
enum Fixed : size_t { kStop, kRebuild, kRouteChange, kLocalSocket, kAcquireRequest, kFixedCount };

using ConnectionObject = QRTPTunnelReversed::ConnectionObject;

// A stream counts from PENDING_ESTABLISH on, so its socket is watched and its queued data flushed
// before the state reaches ESTABLISHED.
bool isStream(const ConnectionObject& object) {
    return object.protocol == ConnectionObject::PROTOCOL_TCP &&
           (object.state == ConnectionObject::ESTABLISHED ||
            object.state == ConnectionObject::PENDING_ESTABLISH);
}

} // namespace

// Repeats pass() until it returns false, then takes everything down on this same thread. An Ezo
// from a pass becomes an alert, and the next pass builds its wait list anew.
void QRTPTunnelReversed::run() {
    setName("QRTPTunnelReversed");
    // Shared by the reads of this thread, so its content lasts only until the next read. The extra
    // room lets a redirected datagram carry READ_SIZE payload bytes behind its header.
    std::vector<uint8_t> buffer(READ_SIZE + RedirectHeader::SIZE);
    nextAttempt = platform::Clock::current().monotonicMilliseconds() + RETRY_MS;
    try {
        // Without a monitor the pointer stays null, pass() lists -1 in its place and the tunnel
        // works on.
        routeChanges = std::make_unique<platform::RouteChangeMonitor>();
    } catch (const std::exception& failure) {
        LOG_DEBUG("No route change notices: %s", failure.what());
    }
    for (;;) {
        try {
            if (!pass(buffer))
                break;
        } catch (const Ezo& error) {
            postAlert(error);
        }
    }
    finish();
}

// One round: build the wait list, wait, serve what is ready, then start an acquisition if one is
// due. It returns false on the stop event or a failed wait.
bool QRTPTunnelReversed::pass(std::vector<uint8_t>& buffer) {
    // In the order of Fixed; a negative descriptor is never ready.
    std::vector<int> sockets{stopEvent.fileDescriptor(), rebuildEvent.fileDescriptor(),
                             routeChanges ? routeChanges->descriptor() : -1, localSocket,
                             acquireRequestEvent.fileDescriptor()};
    // Runs parallel to sockets: owners[i] is the object behind sockets[i], and the fixed entries
    // have none.
    std::vector<ConnectionObject*> owners(kFixedCount, nullptr);
    bool flushWanted = false;
    collectWaitList(sockets, owners, flushWanted);

    const int64_t now = platform::Clock::current().monotonicMilliseconds();
    // Sleeps until the next attempt at the latest: one that is already due gives 0, one further
    // off than RETRY_MS gives RETRY_MS. The clamp is done in 64 bits, before the value is narrowed
    // to int.
    int timeoutMs = static_cast<int>(std::clamp<int64_t>(nextAttempt.load() - now, 0, RETRY_MS));
    if (flushWanted)
        timeoutMs = std::min(timeoutMs, kFlushRetryMs);
    std::vector<bool> ready;
    uint32_t error = 0;
    const platform::WaitResult result = platform::waitAnyReadable(sockets, ready, timeoutMs, nullptr, error);
    if (result == platform::WaitResult::Failed) {
        LOG_DEBUG("WaitForMultipleObjects failed, %s", systemErrorText(error).c_str());
        return false;
    }
    if (ready[kStop])
        return false;
    if (ready[kRebuild])
        rebuildEvent.clear();
    if (ready[kRouteChange])
        routeChanges->drain(); // nothing depends on the routes yet: only keep the notices coming
    if (ready[kLocalSocket])
        redirectedDatagram(buffer);
    if (ready[kAcquireRequest]) {
        // Cleared before the request is handled, so a request signalled meanwhile is still seen by
        // the next pass.
        acquireRequestEvent.clear();
        handleAcquireRequest();
    }
    for (size_t i = kFixedCount; i < sockets.size(); ++i) {
        if (!ready[i])
            continue;
        ScopedLock guard(&connectionsMutex);
        if (owners[i]->protocol == ConnectionObject::PROTOCOL_TCP)
            localStream(owners[i], buffer);
        else
            localDatagram(owners[i], buffer);
    }
    if (flushWanted)
        flushAll();
    bool idle = false;
    {
        ScopedLock guard(&connectionsMutex);
        idle = acquireContext == nullptr && !stopped;
    }
    // The clock is read again because the wait and the reads took time; the mutex is no longer
    // held when acquire() is called.
    if (idle && platform::Clock::current().monotonicMilliseconds() >= nextAttempt.load())
        acquire(getAcquiredAddress());
    return true;
}

// Also deletes the objects whose channels are gone and recounts the live connections.
void QRTPTunnelReversed::collectWaitList(std::vector<int>& sockets, std::vector<ConnectionObject*>& owners,
                                         bool& flushWanted) {
    ScopedLock guard(&connectionsMutex);
    counters.resetConnectionCount();
    for (auto it = connections.begin(); it != connections.end();) {
        ConnectionObject* object = *it;
        // Freed before it can enter this pass's list, so owners never receives a pointer to it.
        if (object->state == ConnectionObject::DELETE) {
            it = connections.erase(it);
            delete object;
            continue;
        }
        ++it;
        const bool udp = object->protocol == ConnectionObject::PROTOCOL_UDP &&
                         object->state == ConnectionObject::ESTABLISHED_UDP;
        if (isStream(*object) || udp) {
            counters.incrementConnectionCount();
            sockets.push_back(object->socket);
            owners.push_back(object);
        }
        flushWanted = flushWanted || (isStream(*object) && !object->pending.empty());
    }
    // Signalled before the wait of this same pass, which then returns at once and lets
    // handleAcquireRequest deal with the ended context.
    if (acquireContext != nullptr && acquireContext->state == ConnectionObject::DELETE)
        acquireRequestEvent.signal();
}

// A datagram of a local service that the driver redirected here, with its header in front.
void QRTPTunnelReversed::redirectedDatagram(std::vector<uint8_t>& buffer) {
    platform::Ipv4Endpoint from;
    bool truncated = false;
    uint32_t error = 0;
    const int received =
        platform::receiveDatagram(localSocket, buffer.data(), buffer.size(), from, truncated, error);
    // The cast keeps the comparison signed, so a negative result of a failed receive is dropped
    // here together with datagrams too short for a header.
    if (received < static_cast<int>(RedirectHeader::SIZE) || truncated)
        return;
    const RedirectHeader header = RedirectHeader::read(buffer.data());
    if (!header.hasStandardForm())
        return;
    const int length = received - static_cast<int>(RedirectHeader::SIZE);
    ScopedLock guard(&connectionsMutex);
    // The header's remote end is matched with the flow's internal address and port, its local port
    // with the client port. The first match decides: if that flow is not established, the datagram
    // is dropped.
    for (ConnectionObject* object : connections) {
        if (object->protocol != ConnectionObject::PROTOCOL_UDP ||
            object->internalAddress != header.remoteAddress || object->internalPort != header.remotePort ||
            object->clientPort != header.localPort)
            continue;
        if (object->state != ConnectionObject::ESTABLISHED_UDP)
            return;
        LOG_CATEGORY(kUdpLog, LOG_LEVEL_DEBUG, "Reverse UDP Proxy %d bytes from client to server", length);
        LOG_CATEGORY(kUdpLog, LOG_LEVEL_DEBUG, "   Client: %s:%hu",
                     platform::ipv4Text(header.localAddress).c_str(), header.localPort);
        LOG_CATEGORY(kUdpLog, LOG_LEVEL_DEBUG, "   Remote: %s:%hu",
                     platform::ipv4Text(header.remoteAddress).c_str(), header.remotePort);
        sendToServer(object, buffer.data() + RedirectHeader::SIZE, length);
        return;
    }
}

// Under connectionsMutex. An answer of the local service sent straight back to the flow's own
// socket (no driver rewrote it); only the end-point the flow was opened to is heard.
void QRTPTunnelReversed::localDatagram(ConnectionObject* object, std::vector<uint8_t>& buffer) {
    platform::Ipv4Endpoint from;
    bool truncated = false;
    uint32_t error = 0;
    const int received =
        platform::receiveDatagram(object->socket, buffer.data(), READ_SIZE, from, truncated, error);
    if (received < 0 || truncated)
        return;
    if (from.address != object->clientAddress || reversedHostPort(from) != object->clientPort)
        return;
    // An answer taken on the flow's own socket needs a confirmed flow as well; redirectedDatagram
    // asks only for ESTABLISHED_UDP.
    if (object->state != ConnectionObject::ESTABLISHED_UDP ||
        object->subState != ConnectionObject::UDP_CONFIRMED)
        return;
    sendToServer(object, buffer.data(), received);
}

// Under connectionsMutex.
void QRTPTunnelReversed::localStream(ConnectionObject* object, std::vector<uint8_t>& buffer) {
    // Looked at again because the mutex was free during the wait, and the state may have changed
    // since the list was built.
    if (!isStream(*object))
        return;
    uint32_t error = 0;
    const int received = platform::receiveNow(object->socket, buffer.data(), READ_SIZE, error);
    if (received < 0 && error == kWouldBlock)
        return;
    if (received <= 0) {
        if (received < 0)
            LOG_DEBUG("Connection Closed: %s", systemErrorText(error).c_str());
        closeConnectionPair(object);
        return;
    }
    sendToServer(object, buffer.data(), received);
}

// Under connectionsMutex.
void QRTPTunnelReversed::sendToServer(ConnectionObject* object, const uint8_t* data, int length) {
    if (length <= 0 || object->engine == nullptr || object->channel == nullptr)
        return;
    // Starts as a failure, so a send that throws takes the same branch as one that accepted fewer
    // bytes than given.
    int sent = -1;
    try {
        sent = object->engine->sendQRTPRecord(object->channel, data, length, QRTP_RECORD_DATA);
    } catch (const Ezo&) {
    }
    if (sent != length) {
        postAlert(Ezo(kServerClosed));
        closeConnectionPair(object);
        return;
    }
    counters.addBytesSent(static_cast<uint64_t>(length));
}

// The wait reports readable sockets, not room to write, so pass() calls this after a shortened
// wait while data is queued. A flush that returns false closes the pair.
void QRTPTunnelReversed::flushAll() {
    ScopedLock guard(&connectionsMutex);
    for (ConnectionObject* object : connections)
        if (isStream(*object) && !object->pending.empty() && !flushPending(object))
            closeConnectionPair(object);
}

void QRTPTunnelReversed::finish() {
    routeChanges.reset();
    counters.resetConnectionCount();
    ConnectionObject* context = nullptr;
    {
        // The context is taken out under the mutex, in one step with setting stopped, and released
        // once the mutex is free again.
        ScopedLock guard(&connectionsMutex);
        stopped = true;
        context = acquireContext;
        acquireContext = nullptr;
    }
    releaseIp(context);
    for (;;) {
        ConnectionObject* object = nullptr;
        {
            ScopedLock guard(&connectionsMutex);
            if (connections.empty())
                break;
            object = connections.front();
            connections.pop_front();
            closeConnectionPair(object);
        }
        // Waited for with the mutex let go, so a thread that needs it to end the channel can get
        // on. The delete must come after the wait, as the object may be in use until then.
        object->done.wait();
        delete object;
    }
}
