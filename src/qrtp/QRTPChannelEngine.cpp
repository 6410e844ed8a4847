/*
 * Opens, counts, writes to and gives up the channels of one connection on behalf of caller
 * threads. Giving up the last reference just marks a channel CLOSING and signals wake; the engine
 * thread then takes it off the list, sends CLOSE and deletes it. An offer refused before it was
 * listed is instead closed on the calling thread. connectChannel and refuseChannel call
 * writeDirect with the lock already held, so the lock has to be re-entrant.
 */
#include "qrtp/QRTPChannelEngine.h"

#include "base/Ezo.h"
#include "base/Logger.h"
#include "base/ScopedLock.h"
#include "platform/Clock.h"
#include "qrtp/QRTPChannel.h"
#include "qrtp/QRTPChannelReceiver.h"
#include "qrtp/QRTPRecordTypes.h"
#include "qrtp/SSLSocket.h"

#include <algorithm>

namespace {

constexpr uint32_t kServerClosed = 5030027;
constexpr uint32_t kInternalError = 5030015;

// Everything before the first colon: gw:8443 gives gw. Without a colon find returns npos and the
// whole name comes back.
std::string hostPart(const std::string& name) {
    return name.substr(0, name.find(':'));
}

} // namespace

QRTPChannelEngine::QRTPChannelEngine(SSLSocket* socket, const std::string& name)
    : socket(socket), name(name), host(hostPart(name)), io(socket), stream(&io),
      lastTraffic(platform::Clock::current().wallSeconds()) {
    // Started last, once the members the thread reads are set up. On a throw the socket stays with
    // the caller, which owns it.
    if (!start())
        throw Ezo(kInternalError, "func", "QRTPChannelEngine");
}

// Deletes what is still listed without CLOSE records or callbacks; closeAll normally has emptied
// the list by then.
QRTPChannelEngine::~QRTPChannelEngine() {
    for (QRTPChannel* channel : channels)
        delete channel;
}

// Pings written by isBad and idleStep do not stamp, so sending them does not by itself postpone
// the idle removal.
void QRTPChannelEngine::stamp() {
    lastTraffic = platform::Clock::current().wallSeconds();
}

void QRTPChannelEngine::requestCollection() {
    wake.signal();
}

QRTPChannel* QRTPChannelEngine::findListed(uint16_t id) {
    for (QRTPChannel* channel : channels) {
        if (channel->id == id &&
            (channel->state == QRTPChannel::OFFERED || channel->state == QRTPChannel::OPEN))
            return channel;
    }
    return nullptr;
}

QRTPChannel* QRTPChannelEngine::openChannel(QRTPChannelReceiver* receiver, const char* file, int line,
                                            bool silent) {
    ScopedLock guard(&lock);
    // Its thread has closed every channel and reports nothing more: a channel opened now would
    // never be reported gone.
    if (closed)
        throw Ezo(kServerClosed);
    // Ids run from 1 to 0x7FFF: after 0x7FFF the mask gives 0, which is reserved from the start,
    // so the loop goes on to 1.
    do {
        lastId = static_cast<uint16_t>((lastId + 1) & 0x7FFF);
    } while (reserved.count(lastId) != 0);
    QRTPChannel* channel = new QRTPChannel;
    channel->receiver = receiver;
    channel->references = 1;
    channel->state = QRTPChannel::OPEN;
    channel->silent = silent;
    channel->creatorFile = file;
    channel->creatorLine = line;
    channel->id = lastId;
    channel->engine = this;
    if (receiver != nullptr)
        receiver->setChannel(channel);
    channels.push_back(channel);
    return channel;
}

void QRTPChannelEngine::reserveChannelId(uint16_t id) {
    ScopedLock guard(&lock);
    reserved.insert(id);
}

// Id 0 stays reserved, because pings, logoff and SSO responses are sent on it. Reservations are a
// set, not a count: one release ends an id reserved twice.
void QRTPChannelEngine::releaseChannelId(uint16_t id) {
    ScopedLock guard(&lock);
    if (id != 0)
        reserved.erase(id);
}

void QRTPChannelEngine::addChannelRef(QRTPChannel* channel) {
    ScopedLock guard(&lock);
    ++channel->references;
}

// With two references the first release leaves 1 and changes nothing more; the second leaves 0 and
// marks the channel CLOSING. A channel already OBSOLETE keeps that state, which tells close() not
// to call the receiver.
void QRTPChannelEngine::releaseChannelRef(QRTPChannel* channel) {
    ScopedLock guard(&lock);
    --channel->references;
    if ((channel->state == QRTPChannel::OFFERED || channel->state == QRTPChannel::OPEN) &&
        channel->references <= 0) {
        channel->state = QRTPChannel::CLOSING;
        requestCollection();
    }
}

// Does not signal wake: findListed skips the channel from now on, but it stays listed until a
// later collection or closeAll deletes it.
void QRTPChannelEngine::detachReceiver(QRTPChannel* channel) {
    ScopedLock guard(&lock);
    channel->state = QRTPChannel::OBSOLETE;
    // The channel goes without telling the receiver, so the receiver must not keep pointing at it.
    if (channel->receiver != nullptr && channel->receiver->getChannel() == channel)
        channel->receiver->setChannel(nullptr);
    channel->receiver = nullptr;
    LOG_AT(0, "1-> Channel receiver is marked obsolete. Channel ID:%u", static_cast<unsigned>(channel->id));
}

// Compares pointers, not just ids, so another channel listed under the same id is not released by
// mistake. One that is already CLOSING or OBSOLETE matches neither branch and is left to the
// engine thread.
void QRTPChannelEngine::closeChannel(QRTPChannel* channel) {
    ScopedLock guard(&lock);
    if (QRTPChannel* listed = findListed(channel->id); listed == channel) {
        guard.unlock();
        releaseChannelRef(channel);
        return;
    }
    // An offer that was never taken into service is not listed: collected as it is, so a later
    // collection must find it listed.
    if (channel->state == QRTPChannel::OFFERED) {
        channel->state = QRTPChannel::CLOSING;
        channels.push_back(channel);
        requestCollection();
    }
}

// An Ezo from the writer and a short write end alike: the engine is bad and the caller gets false.
// For an empty record such as a ping, length is 0 and a result of 0 counts as written.
bool QRTPChannelEngine::writeDirect(const uint8_t* payload, int length, uint8_t type, uint16_t id,
                                    const char* what) {
    ScopedLock guard(&lock);
    try {
        if (stream.writeQRTPRecord(payload, length, type, id) >= length)
            return true;
    } catch (const Ezo&) {
    }
    bad = true;
    LOG_DEBUG("Detected Connection Problems, %s", what);
    return false;
}

int QRTPChannelEngine::sendQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length,
                                      uint8_t type) {
    if (channel == nullptr)
        throw Ezo(kInternalError, "func", "sendQRTPRecord");
    // The gate is closed under the engine lock, so once closeSendGate has returned no sender is
    // between its check and its write.
    for (;;) {
        // Waited for without the lock, which closeSendGate and the direct writes need. The gate
        // may close before the lock is taken, hence the second look below.
        gate.wait();
        ScopedLock guard(&lock);
        if (!gate.isOpen())
            continue;
        stamp();
        int result = 0;
        try {
            result = stream.writeQRTPRecord(payload, length, type, channel->id);
        } catch (const Ezo&) {
            bad = true;
            LOG_DEBUG("Detected Connection Problems, Failed to send QRTP Record. pos:%u", 696u);
            throw;
        }
        // A short write is returned, not thrown, but it also marks the engine bad, so
        // findChannelEngine no longer hands it out.
        if (result < length) {
            bad = true;
            LOG_DEBUG("Detected Connection Problems, Failed to send QRTP Record. pos:%u", 689u);
        }
        return result;
    }
}

void QRTPChannelEngine::connectChannel(QRTPChannel* channel, QRTPChannelReceiver* receiver) {
    static const uint8_t kConnect[2] = {0, 0};
    ScopedLock guard(&lock);
    channel->receiver = receiver;
    if (receiver != nullptr)
        receiver->setChannel(channel);
    stamp();
    // The channel may already be listed; a second entry would have it closed and deleted twice.
    if (std::find(channels.begin(), channels.end(), channel) == channels.end())
        channels.push_back(channel);
    // The reference of the new user, given back through releaseChannelRef or closeChannel. The
    // state is left as it is, since both treat OFFERED like OPEN.
    ++channel->references;
    writeDirect(kConnect, 2, QRTP_RECORD_CONNECT, channel->id, "Failed to send Connect.");
}

void QRTPChannelEngine::refuseChannel(QRTPChannel* channel, QRTPChannelReceiver* receiver, bool refused) {
    ScopedLock guard(&lock);
    if (std::find(channels.begin(), channels.end(), channel) == channels.end()) {
        // A TCP offer never connected: the Access Point hears nothing of it.
        channel->silent = true;
        // close() takes the lock where it needs it and calls the receiver without it. It also
        // deletes the channel, so the caller must not use the pointer afterwards.
        guard.unlock();
        close(channel);
        return;
    }
    // An offer that has no receiver yet gets this one, so that close() later has someone to tell.
    if (channel->receiver == nullptr && receiver != nullptr) {
        channel->receiver = receiver;
        receiver->setChannel(channel);
    }
    stamp();
    // Only the record goes out here. The channel stays listed with its references, and their
    // release decides when it is collected.
    const uint8_t reason = refused ? 0 : 1;
    writeDirect(&reason, 1, QRTP_RECORD_CLOSE, channel->id, "Failed to send Close.");
}

// The ping tests only whether a record can still be written; no answer is awaited. Without ping
// nothing is sent and the lock is not taken.
bool QRTPChannelEngine::isBad(bool ping) {
    if (bad)
        return true;
    if (!ping)
        return false;
    return !writeDirect(nullptr, 0, QRTP_RECORD_PING, 0, "Failed to ping peer.");
}

void QRTPChannelEngine::sendLogoffRequest() {
    if (!bad)
        writeDirect(nullptr, 0, QRTP_RECORD_LOGOFF, 0, "Could not logoff Access Point.");
}

void QRTPChannelEngine::sendSSOResponse(const uint8_t* payload, int length) {
    if (!bad)
        writeDirect(payload, length, QRTP_RECORD_SSO_RESPONSE, 0,
                    "Could not send SSO response to Access Point");
}

// Returns the count after the change, so releaseChannelEngine can decide on it: with two users, -1
// gives 1 and the engine stays.
int QRTPChannelEngine::addUsers(int delta) {
    ScopedLock guard(&lock);
    users += delta;
    return users;
}

int QRTPChannelEngine::getUsers() {
    ScopedLock guard(&lock);
    return users;
}

void QRTPChannelEngine::setConnectionListener(QRTPChannelConnectionListener* listener) {
    connectionListener = listener;
}

void QRTPChannelEngine::setDatagramListener(QRTPChannelDatagramListener* listener) {
    datagramListener = listener;
}

void QRTPChannelEngine::closeSendGate() {
    ScopedLock guard(&lock);
    gate.close();
}

void QRTPChannelEngine::openSendGate() {
    gate.open();
}

// stopping is set before the gate and the wakers are touched, so a thread released by one of them
// already sees it. Setting it under the lock means that no new read starts afterwards, because
// pass() checks it under the same lock.
void QRTPChannelEngine::stop() {
    {
        ScopedLock guard(&lock);
        stopping = true;
    }
    // On the engine thread (its idle removal) the thread ends by itself and gives back its
    // reference; the registry drops the other.
    gate.shutdown();
    wake.signal();
    // Ends the last wait in run(); without it the join below would not return. The engine thread
    // itself skips the join, as it cannot wait for its own end.
    stopSignal.signal();
    if (!isCurrentThread())
        join();
}
