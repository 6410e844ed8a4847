// The tunnel thread: acquisitions, the local sockets, and the end of the tunnel.
#include "qrtp/reversed/QRTPTunnelReversed.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/text/SystemErrorText.h"
#include "base/threads/ScopedLock.h"
#include "driver/common/RedirectHeader.h"
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketPoll.h"
#include "platform/netconfig/RouteChangeMonitor.h"
#include "platform/system/Clock.h"
#include "qrtp/engine/HeldChannelSend.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/reversed/ReversedConnectionObject.h"
#include "qrtp/reversed/ReversedEndpoint.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr unsigned kUdpLog = 0x10;

// The fixed entries at the front of the wait list.
enum Fixed : size_t { kStop, kRebuild, kRouteChange, kLocalSocket, kAcquireRequest, kFixedCount };

using ConnectionObject = QRTPTunnelReversed::ConnectionObject;

// A TCP object in PENDING_ESTABLISH already counts, so its socket is polled, read and written like
// an established one. It reads the object's state, so callers hold connectionsMutex.
bool isStream(const ConnectionObject& object) {
    return object.protocol == ConnectionObject::PROTOCOL_TCP &&
           (object.state == ConnectionObject::State::ESTABLISHED ||
            object.state == ConnectionObject::State::PENDING_ESTABLISH);
}

} // namespace

// Repeats pass() until it returns false, then finish() tears everything down. An Ezo thrown in a
// pass becomes an alert and the next pass builds its wait list afresh, so one failed step does not
// end the tunnel.
void QRTPTunnelReversed::run() {
    setName("QRTPTunnelReversed");
    // Shared by all reads of this thread. The extra RedirectHeader::SIZE lets redirectedDatagram()
    // take a header plus a full READ_SIZE payload; the other readers ask for READ_SIZE at most.
    std::vector<uint8_t> buffer(READ_SIZE + RedirectHeader::SIZE);
    nextAttempt = platform::Clock::current().monotonicMilliseconds() + RETRY_MS;
    try {
        // Optional: without a monitor, pass() puts -1 in its slot, so that entry is never ready
        // and the null pointer is never drained.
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

// One turn: build the wait list, sleep until something is due, serve what is ready. It returns
// false only for the stop event or a failed wait.
bool QRTPTunnelReversed::pass(std::vector<uint8_t>& buffer) {
    // In the order of Fixed; a negative descriptor is never ready.
    std::vector<platform::PollEntry> entries;
    for (const int fixed :
         {stopEvent.fileDescriptor(), rebuildEvent.fileDescriptor(),
          routeChanges ? routeChanges->descriptor() : -1, localSocket, acquireRequestEvent.fileDescriptor()})
        entries.push_back({fixed, platform::PollRead, 0});
    // Runs parallel to entries: owners[i] is the object behind entries[i], with null for the fixed
    // ones. The pointers outlive the wait because only this thread deletes objects.
    std::vector<ConnectionObject*> owners(kFixedCount, nullptr);
    const int64_t now = platform::Clock::current().monotonicMilliseconds();
    int64_t nextDeadline = now + RETRY_MS;
    bool acquiring = false;
    // Comes before the wait, so a rebuildEvent signalled in here ends this turn's wait at once.
    relieveOutput();
    collectWaitList(entries, owners, now, nextDeadline, acquiring);
    // Only a tunnel without an acquisition waits for its next attempt; one holding an address
    // waits for its sockets and events alone.
    if (acquiring)
        nextDeadline = std::min(nextDeadline, nextAttempt.load());
    // A deadline 400 ms ahead gives 400 (if RETRY_MS allows it); one passed 50 ms ago gives -50,
    // raised to 0, so the wait only looks and does not sleep.
    const int timeoutMs = static_cast<int>(std::clamp<int64_t>(nextDeadline - now, 0, RETRY_MS));
    uint32_t error = 0;
    const platform::WaitResult result = platform::waitSockets(entries, timeoutMs, nullptr, error);
    if (result == platform::WaitResult::Failed) {
        LOG_DEBUG("WaitForMultipleObjects failed, %s", systemErrorText(error).c_str());
        return false;
    }
    // Tested before any socket is served: once stop is signalled, data that is ready in the same
    // turn is left unread.
    if (entries[kStop].ready != 0)
        return false;
    // The event only has to end the wait, since each pass rebuilds the list anyway. Left set, it
    // would end every later wait immediately.
    if (entries[kRebuild].ready != 0)
        rebuildEvent.clear();
    if (entries[kRouteChange].ready != 0)
        routeChanges->drain(); // nothing depends on the routes yet: only keep the notices coming
    if (entries[kLocalSocket].ready != 0)
        redirectedDatagram(buffer);
    // These two run on every turn, whatever ended the wait.
    releaseLostAddress();
    completeAcquisition();
    if (entries[kAcquireRequest].ready != 0) {
        // Cleared before the work, so a request signalled while this one is handled sets the event
        // again and is seen on the next turn.
        acquireRequestEvent.clear();
        handleAcquireRequest();
    }
    for (size_t i = kFixedCount; i < entries.size(); ++i) {
        if (entries[i].ready == 0)
            continue;
        // Taken anew for each socket, so other threads get a chance at the mutex in between. The
        // state may have changed since the list was built, which is why the handlers below test it
        // again.
        ScopedLock guard(&connectionsMutex);
        if (owners[i]->protocol != ConnectionObject::PROTOCOL_TCP) {
            localDatagram(owners[i], buffer, guard);
            continue;
        }
        if ((entries[i].ready & platform::PollWrite) != 0)
            writeStream(owners[i], guard);
        // writeStream() may just have closed this pair; localStream() checks the state before it
        // reads.
        if ((entries[i].ready & platform::PollRead) != 0)
            localStream(owners[i], buffer, guard);
    }
    bool idle = false;
    {
        // Tested again rather than reusing acquiring, which dates from before the wait. The lock
        // is released before acquire() is called.
        ScopedLock guard(&connectionsMutex);
        idle = acquireContext == nullptr && !stopped;
    }
    if (idle && platform::Clock::current().monotonicMilliseconds() >= nextAttempt.load())
        acquire(getAcquiredAddress());
    return true;
}

// Also deletes the objects whose channels are gone, recounts the live connections and ends the
// streams whose local service has left their output waiting too long.
void QRTPTunnelReversed::collectWaitList(std::vector<platform::PollEntry>& entries,
                                         std::vector<ConnectionObject*>& owners, int64_t now,
                                         int64_t& nextDeadline, bool& acquiring) {
    ScopedLock guard(&connectionsMutex);
    counters.resetConnectionCount();
    for (auto it = connections.begin(); it != connections.end();) {
        ConnectionObject* object = *it;
        if (object->state == ConnectionObject::State::DELETE) {
            it = connections.erase(it);
            delete object;
            continue;
        }
        // Advanced here because the continue branches below would otherwise stay on the same
        // object forever.
        ++it;
        const bool udp = object->protocol == ConnectionObject::PROTOCOL_UDP &&
                         object->state == ConnectionObject::State::ESTABLISHED_UDP;
        // Objects in other states stay in the list but are neither polled nor counted.
        if (!isStream(*object) && !udp)
            continue;
        // Counted before the checks below, so a stream closed by them drops out of the count only
        // on the next pass.
        counters.incrementConnectionCount();
        unsigned interest = platform::PollRead;
        if (isStream(*object) && object->output.ended()) {
            // Memory and disk budgets are spent and this one is furthest behind.
            LOG_INFO("Closing a reverse TCP connection: its local service is %llu bytes behind",
                     static_cast<unsigned long long>(object->output.behind()));
            postAlert(Ezo(qrtp::kOutOfMemory, "reason", "Local program too far behind"));
            object->output.clear();
            closeConnectionPair(object);
            continue;
        }
        // Write readiness is asked for only while output is waiting; an idle socket is nearly
        // always writable and would end every wait at once. With waitingSince() at 10000 and a
        // timeout of 5000, the stream is closed from 15000 on, and until then the deadline also
        // shortens the wait. A timeout of zero or less selects LOCAL_SEND_TIMEOUT_MS.
        if (isStream(*object) && !object->output.empty()) {
            const int timeoutMs = localSendTimeoutMs.load();
            const int64_t deadline =
                object->output.waitingSince() + (timeoutMs > 0 ? timeoutMs : LOCAL_SEND_TIMEOUT_MS);
            if (now >= deadline) {
                LOG_INFO("Closing a reverse TCP connection: its local service read nothing for %lld ms",
                         static_cast<long long>(now - object->output.waitingSince()));
                closeConnectionPair(object);
                continue;
            }
            interest |= platform::PollWrite;
            nextDeadline = std::min(nextDeadline, deadline);
        }
        entries.push_back({object->socket, interest, 0});
        owners.push_back(object);
    }
    // acquireRequestEvent is in the wait list, so this makes the same pass wake at once and call
    // handleAcquireRequest().
    if (acquireContext != nullptr && acquireContext->state == ConnectionObject::State::DELETE)
        acquireRequestEvent.signal();
    acquiring = acquireContext == nullptr && !stopped;
}

// A datagram of a local service that the driver redirected here, with its header in front.
void QRTPTunnelReversed::redirectedDatagram(std::vector<uint8_t>& buffer) {
    platform::Ipv4Endpoint from;
    bool truncated = false;
    uint32_t error = 0;
    const int received =
        platform::receiveDatagram(localSocket, buffer.data(), buffer.size(), from, truncated, error);
    // Compared as signed ints, so a failed receive with a negative result is dropped together with
    // datagrams too short for a header. A bare header passes with length 0, which sendToServer()
    // ignores.
    if (received < static_cast<int>(RedirectHeader::SIZE) || truncated)
        return;
    const RedirectHeader header = RedirectHeader::read(buffer.data());
    if (!header.hasStandardForm())
        return;
    const int length = received - static_cast<int>(RedirectHeader::SIZE);
    ScopedLock guard(&connectionsMutex);
    // The flow is found by the header's remote end-point and local port; the local address is only
    // logged. A datagram that matches no flow is dropped silently.
    for (ConnectionObject* object : connections) {
        if (object->protocol != ConnectionObject::PROTOCOL_UDP ||
            object->internalAddress != header.remoteAddress || object->internalPort != header.remotePort ||
            object->clientPort != header.localPort)
            continue;
        if (object->state != ConnectionObject::State::ESTABLISHED_UDP)
            return;
        LOG_CATEGORY(kUdpLog, LOG_LEVEL_DEBUG, "Reverse UDP Proxy %d bytes from client to server", length);
        LOG_CATEGORY(kUdpLog, LOG_LEVEL_DEBUG, "   Client: %s:%hu",
                     platform::ipv4Text(header.localAddress).c_str(), header.localPort);
        LOG_CATEGORY(kUdpLog, LOG_LEVEL_DEBUG, "   Remote: %s:%hu",
                     platform::ipv4Text(header.remoteAddress).c_str(), header.remotePort);
        sendToServer(object, buffer.data() + RedirectHeader::SIZE, length, guard);
        return;
    }
}

// Under connectionsMutex. An answer of the local service sent straight back to the flow's own
// socket (no driver rewrote it); only the end-point the flow was opened to is heard.
void QRTPTunnelReversed::localDatagram(ConnectionObject* object, std::vector<uint8_t>& buffer,
                                       ScopedLock& guard) {
    platform::Ipv4Endpoint from;
    bool truncated = false;
    uint32_t error = 0;
    // Read before the flow is checked, because an unread datagram would keep the socket ready and
    // end every wait.
    const int received =
        platform::receiveDatagram(object->socket, buffer.data(), READ_SIZE, from, truncated, error);
    if (received < 0 || truncated)
        return;
    if (from.address != object->clientAddress || reversedHostPort(from) != object->clientPort)
        return;
    // Stricter than redirectedDatagram(), which asks only for ESTABLISHED_UDP: here the flow must
    // be confirmed as well.
    if (object->state != ConnectionObject::State::ESTABLISHED_UDP ||
        object->subState != ConnectionObject::SubState::UDP_CONFIRMED)
        return;
    sendToServer(object, buffer.data(), received, guard);
}

// Under connectionsMutex.
void QRTPTunnelReversed::localStream(ConnectionObject* object, std::vector<uint8_t>& buffer,
                                     ScopedLock& guard) {
    if (!isStream(*object))
        return;
    uint32_t error = 0;
    const int received = platform::receiveNow(object->socket, buffer.data(), READ_SIZE, error);
    if (received < 0 && error == qrtp::kWouldBlock)
        return;
    // Zero means the local service closed its side in an orderly way, so only a negative result is
    // logged; both end the pair.
    if (received <= 0) {
        if (received < 0)
            LOG_DEBUG("Connection Closed: %s", systemErrorText(error).c_str());
        closeConnectionPair(object);
        return;
    }
    sendToServer(object, buffer.data(), received, guard);
}

// Under connectionsMutex, held once by guard; let go while the record is queued.
void QRTPTunnelReversed::sendToServer(ConnectionObject* object, const uint8_t* data, int length,
                                      ScopedLock& guard) {
    if (length <= 0 || object->engine == nullptr || object->channel == nullptr)
        return;
    const int sent = HeldChannelSend::send(*this, object->engine, object->channel, data, length,
                                           QRTP_RECORD_DATA, guard, &connectionsMutex);
    // A short send is not resumed: 900 of 1000 bytes closes the pair just as an outright failure
    // does, and nothing is added to the counter.
    if (sent != length) {
        postAlert(Ezo(qrtp::kServerClosed));
        closeConnectionPair(object);
        return;
    }
    counters.addBytesSent(static_cast<uint64_t>(length));
}

// Under connectionsMutex, held once by guard; let go around the system calls (only this thread
// deletes objects, so the object stays).
void QRTPTunnelReversed::writeStream(ConnectionObject* object, ScopedLock& guard) {
    if (!isStream(*object))
        return;
    uint32_t error = 0;
    uint64_t written = 0;
    const LocalOutputBuffer::Result result =
        object->output.writeTo(object->socket, platform::Clock::current().monotonicMilliseconds(), guard,
                               &connectionsMutex, error, &written);
    // Counted before the result is looked at, so bytes written ahead of a failure are included.
    counters.addBytesReceived(written);
    if (result == LocalOutputBuffer::Result::Failed) {
        LOG_DEBUG("Connection Closed: %s", systemErrorText(error).c_str());
        object->output.clear();
        closeConnectionPair(object);
    }
}

void QRTPTunnelReversed::relieveOutput() {
    // Checked without the lock, so an ordinary pass does not take the mutex or walk the
    // connections.
    if (!outputBudget->pastSpillMark())
        return;
    ScopedLock guard(&connectionsMutex);
    std::vector<LocalOutputBuffer*> buffers;
    for (ConnectionObject* object : connections)
        if (object->output.inMemory() > 0)
            buffers.push_back(&object->output);
    // The next portion waits for one turn of the sockets.
    if (outputBudget->relieve(std::move(buffers), guard, &connectionsMutex))
        rebuildEvent.signal();
}

std::unique_ptr<QRTPTunnelReversed::ConnectionObject> QRTPTunnelReversed::newConnectionObject() {
    // The budget is the one relieveOutput() checks, and the event is the one that ends the wait in
    // pass().
    return std::make_unique<ConnectionObject>(*outputBudget, &rebuildEvent);
}

void QRTPTunnelReversed::finish() {
    routeChanges.reset();
    counters.resetConnectionCount();
    ConnectionObject* context = nullptr;
    {
        ScopedLock guard(&connectionsMutex);
        // Set under the same lock that detaches acquireContext, so whoever takes the mutex next
        // sees both changes together.
        stopped = true;
        context = acquireContext;
        acquireContext = nullptr;
    }
    releaseIp(context);
    releaseLostAddress();
    for (;;) {
        ConnectionObject* object = nullptr;
        {
            // One object per round, taken off the list before it is closed. The lock ends with
            // this block, so the wait for done does not hold up a thread that needs the mutex; the
            // object is deleted only after that wait.
            ScopedLock guard(&connectionsMutex);
            if (connections.empty())
                break;
            object = connections.front();
            connections.pop_front();
            closeConnectionPair(object);
        }
        object->done.wait();
        delete object;
    }
}
