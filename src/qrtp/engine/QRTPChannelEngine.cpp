#include "qrtp/engine/QRTPChannelEngine.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "platform/system/Clock.h"
#include "qrtp/engine/QRTPChannelReceiver.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordTypes.h"

namespace {

std::string hostPart(const std::string& name) {
    return name.substr(0, name.find(':'));
}

// Records answered or sent on their own, a few bytes each: never refused for lack of room.
bool isControlRecord(uint8_t type) {
    switch (type) {
    case QRTP_RECORD_ACK:
    case QRTP_RECORD_PING:
    case QRTP_RECORD_SSO_RESPONSE:
    case QRTP_RECORD_KEEP_ALIVE:
    case QRTP_RECORD_CLOSE:
    case QRTP_RECORD_CONNECT:
    case QRTP_RECORD_LOGOFF:
        return true;
    default:
        return false;
    }
}

constexpr uint16_t kIdMask = 0x7FFF;

} // namespace

QRTPChannelEngine::QRTPChannelEngine(SSLSocket* socket, const std::string& name)
    : socket(socket), name(name), host(hostPart(name)),
      lastTraffic(platform::Clock::current().wallSeconds()) {
    if (!start())
        throw Ezo(qrtp::kInternalError, "func", "QRTPChannelEngine");
}

QRTPChannelEngine::~QRTPChannelEngine() {
    readHold->detach();
    for (QRTPChannel* channel : channels)
        delete channel;
    for (QRTPChannel* channel : ended)
        delete channel;
}

void QRTPChannelEngine::stamp() {
    lastTraffic = platform::Clock::current().wallSeconds();
}

void QRTPChannelEngine::requestCollection() {
    collectWanted = true;
    // The engine's own thread looks at the flag before it waits.
    if (!onThisEngine())
        wake.signal();
}

void QRTPChannelEngine::wakeUp() {
    requestCollection();
}

void QRTPChannelEngine::setPollInterval(int milliseconds) {
    pollIntervalMs.store(milliseconds);
    wake.signal();
}

QRTPChannel* QRTPChannelEngine::findListed(uint16_t id) {
    QRTPChannel* found = nullptr;
    int active = 0;
    const auto [first, last] = listedIds.equal_range(id);
    for (auto it = first; it != last; ++it) {
        if (it->second->isActive()) {
            found = it->second;
            ++active;
        }
    }
    if (active <= 1)
        return found;
    // Several with one id (an offer on the id of a channel of ours): the first listed, as before.
    for (QRTPChannel* channel : channels)
        if (channel->id == id && channel->isActive())
            return channel;
    return nullptr;
}

bool QRTPChannelEngine::idInUse(uint16_t id) const {
    return reserved.count(id) != 0 || listedIds.count(id) != 0;
}

bool QRTPChannelEngine::isListed(QRTPChannel* channel) const {
    const auto [first, last] = listedIds.equal_range(channel->id);
    for (auto it = first; it != last; ++it)
        if (it->second == channel)
            return true;
    return false;
}

void QRTPChannelEngine::addToList(QRTPChannel* channel) {
    channels.push_back(channel);
    listedIds.emplace(channel->id, channel);
}

std::list<QRTPChannel*>::iterator QRTPChannelEngine::removeFromList(std::list<QRTPChannel*>::iterator at) {
    QRTPChannel* channel = *at;
    const auto [first, last] = listedIds.equal_range(channel->id);
    for (auto it = first; it != last; ++it)
        if (it->second == channel) {
            listedIds.erase(it);
            break;
        }
    return channels.erase(at);
}

QRTPChannel* QRTPChannelEngine::openChannel(QRTPChannelReceiver* receiver, const char* file, int line,
                                            bool silent) {
    ScopedLock guard(&lock);
    // Its thread has closed every channel and reports nothing more: a channel opened now would
    // never be reported gone.
    if (closed)
        throw Ezo(qrtp::kServerClosed);
    uint16_t id = lastId;
    int tried = 0;
    do {
        id = static_cast<uint16_t>((id + 1) & kIdMask);
        if (++tried > kIdMask + 1)
            throw Ezo(qrtp::kInternalError, "func", "openChannel");
    } while (idInUse(id));
    lastId = id;
    QRTPChannel* channel = new QRTPChannel;
    channel->receiver = receiver;
    channel->references = 1;
    channel->state = QRTPChannel::State::Open;
    channel->silent = silent;
    channel->creatorFile = file;
    channel->creatorLine = line;
    channel->id = id;
    channel->engine = this;
    if (receiver != nullptr)
        receiver->setChannel(channel);
    addToList(channel);
    return channel;
}

void QRTPChannelEngine::reserveChannelId(uint16_t id) {
    ScopedLock guard(&lock);
    reserved.insert(id);
}

void QRTPChannelEngine::releaseChannelId(uint16_t id) {
    ScopedLock guard(&lock);
    if (id != 0)
        reserved.erase(id);
}

void QRTPChannelEngine::addChannelRef(QRTPChannel* channel) {
    ScopedLock guard(&lock);
    ++channel->references;
}

void QRTPChannelEngine::releaseChannelRef(QRTPChannel* channel) {
    bool collect = false;
    {
        ScopedLock guard(&lock);
        collect = dropReference(channel);
    }
    // Asked with the lock let go: the engine thread, woken, does not have to wait for it.
    if (collect)
        requestCollection();
}

bool QRTPChannelEngine::dropReference(QRTPChannel* channel) {
    --channel->references;
    if (channel->references > 0)
        return false;
    if (channel->isActive()) {
        channel->state = QRTPChannel::State::Closing;
        return true;
    }
    if (channel->state == QRTPChannel::State::Closed && ended.erase(channel) != 0)
        delete channel;
    return false;
}

void QRTPChannelEngine::detachReceiver(QRTPChannel* channel) {
    QRTPChannelReceiver* receiver = nullptr;
    {
        ScopedLock guard(&lock);
        if (channel->state != QRTPChannel::State::Closed)
            channel->state = QRTPChannel::State::Obsolete;
        receiver = channel->receiver;
        // The channel goes without telling the receiver, so the receiver must not keep pointing
        // at it.
        if (receiver != nullptr && receiver->getChannel() == channel)
            receiver->setChannel(nullptr);
        channel->receiver = nullptr;
        LOG_AT(0, "1-> Channel receiver is marked obsolete. Channel ID:%u",
               static_cast<unsigned>(channel->id));
    }
    if (receiver == nullptr || onThisEngine())
        return;
    // A callback that began before the receiver was cleared may still run: the receiver must
    // outlive it.
    std::unique_lock<std::mutex> guard(callbackMutex);
    if (!callbackEnded.wait_for(guard, std::chrono::seconds(5), [&] { return calling != receiver; })) {
        LOG_WARNING("Channel %u: still waiting for the engine to leave its receiver",
                    static_cast<unsigned>(channel->id));
        callbackEnded.wait(guard, [&] { return calling != receiver; });
    }
}

void QRTPChannelEngine::closeChannel(QRTPChannel* channel) {
    bool collect = false;
    {
        ScopedLock guard(&lock);
        if (channel->state == QRTPChannel::State::Offered && !isListed(channel)) {
            // An offer that was never taken into service: listed now, so that the collection
            // finds it.
            channel->state = QRTPChannel::State::Closing;
            addToList(channel);
            collect = true;
        } else if (channel->isActive() || channel->state == QRTPChannel::State::Closed) {
            collect = dropReference(channel);
        }
    }
    if (collect)
        requestCollection();
}

bool QRTPChannelEngine::writeDirect(const uint8_t* payload, int length, uint8_t type, uint16_t id,
                                    const char* what) {
    try {
        if (queue.put(payload, length, type, id, QRTPSendQueue::Room::Always, nullptr, 0) >= length)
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
        throw Ezo(qrtp::kInternalError, "func", "sendQRTPRecord");
    uint16_t id = 0;
    {
        ScopedLock guard(&lock);
        // A channel taken off the list is closed on the wire: its id may be another's by now.
        if (channel->state == QRTPChannel::State::Closed || closed)
            return QRTPSendQueue::kFailed;
        id = channel->id;
    }
    if (bad)
        return QRTPSendQueue::kFailed;
    stamp();
    // The engine thread never waits: it alone makes room, and the gate holds back what it reads.
    const bool own = onEngineThread();
    QRTPSendQueue::Room room = QRTPSendQueue::Room::Wait;
    if (isControlRecord(type))
        room = QRTPSendQueue::Room::Always;
    else if (own)
        room = QRTPSendQueue::Room::Now;
    int result = 0;
    try {
        do {
            if (!own)
                gate.wait();
            result = queue.put(payload, length, type, id, room, own ? nullptr : &gate, sendTimeoutMs.load());
        } while (result == QRTPSendQueue::kGateClosed);
    } catch (const Ezo&) {
        // Nothing was queued: the connection is as good as before.
        LOG_DEBUG("Channel %u: record of type %u not sent", static_cast<unsigned>(id), unsigned{type});
        throw;
    }
    if (result < length)
        LOG_DEBUG("Channel %u: no room to queue a record of %d bytes", static_cast<unsigned>(id), length);
    return result;
}

void QRTPChannelEngine::connectChannel(QRTPChannel* channel, QRTPChannelReceiver* receiver) {
    static const uint8_t kConnect[2] = {0, 0};
    {
        ScopedLock guard(&lock);
        // The thread has reported every channel gone already; this one it would never report.
        if (closed)
            throw Ezo(qrtp::kServerClosed, "func", "connectChannel");
        channel->receiver = receiver;
        if (receiver != nullptr)
            receiver->setChannel(channel);
        stamp();
        if (!isListed(channel))
            addToList(channel);
        ++channel->references;
    }
    writeDirect(kConnect, 2, QRTP_RECORD_CONNECT, channel->id, "Failed to send Connect.");
}

void QRTPChannelEngine::refuseChannel(QRTPChannel* channel, QRTPChannelReceiver* receiver, bool refused) {
    ScopedLock guard(&lock);
    if (!isListed(channel)) {
        if (channel->state == QRTPChannel::State::Closed)
            return;
        // A TCP offer never connected: the Access Point hears nothing of it.
        channel->silent = true;
        guard.unlock();
        close(channel);
        return;
    }
    if (channel->receiver == nullptr && receiver != nullptr) {
        channel->receiver = receiver;
        receiver->setChannel(channel);
    }
    stamp();
    guard.unlock();
    const uint8_t reason = refused ? 0 : 1;
    writeDirect(&reason, 1, QRTP_RECORD_CLOSE, channel->id, "Failed to send Close.");
}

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
    queue.closeGate(gate);
}

void QRTPChannelEngine::openSendGate() {
    gate.open();
    wake.signal(); // the thread reads again
}

void QRTPChannelEngine::stop() {
    stopping = true;
    // On the engine thread the thread ends by itself and gives back its reference; the registry
    // drops the other.
    gate.shutdown();
    wake.signal();
    stopSignal.signal();
    if (!isCurrentThread())
        join();
}
