/*
 * Routes each record from the framer, on the engine thread, to whoever must act on it. Channel 0
 * carries the engine's own business (pongs and cookies), a listed channel's records go to its
 * receiver, and an OPEN_CHANNEL on an unlisted id becomes an offer to a listener. The engine lock
 * covers the lookup and the listing of an accepted channel, but is not held while a listener or a
 * receiver's record callback runs. An Ezo from such a callback ends here and costs only that
 * record or offer, while one from the channel 0 handling goes on to the caller.
 */
#include "qrtp/engine/QRTPChannelEngine.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "qrtp/engine/QRTPChannel.h"
#include "qrtp/engine/QRTPChannelConnectionListener.h"
#include "qrtp/engine/QRTPChannelDatagramListener.h"
#include "qrtp/engine/QRTPChannelReceiver.h"
#include "qrtp/record/QRTPBufferException.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPReader.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/tunnel/QRTPTunnel.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

// Matched on channel 0 only, and kAckConnected on a listed channel only, each as the sole payload
// byte of an ACK.
constexpr uint8_t kAckPong = 9;
constexpr uint8_t kAckConnected = 42;
constexpr uint8_t kProtocolTcp = 1;
constexpr uint8_t kProtocolUdp = 2;
constexpr uint8_t kCloseUnsupported = 2;

// An ALERT payload: u32 code, then optionally the Access Point's error text. The text is read
// within the record only: it need not end in a NUL.
Ezo alertError(const uint8_t* payload, int length) {
    // Too short to hold the code, so the receiver gets kInvalidRecord instead.
    if (length < 4)
        return Ezo(qrtp::kInvalidRecord);
    QRTPReader reader(payload, length);
    Ezo error(reader.readUInt32());
    // A payload of 10 bytes gives 6 bytes of text; one of exactly 4 leaves the error with its code
    // alone.
    if (length > 4)
        error.parse(reinterpret_cast<const char*>(payload + 4), length - 4);
    return error;
}

} // namespace

void QRTPChannelEngine::dispatch(const QRTPRecordFramer::Record& record) {
    const uint8_t* payload = record.payload;
    const int length = record.length;
    const uint8_t type = record.type;
    const uint16_t id = record.channel;
    if (id == 0) {
        dispatchChannelZero(payload, length, type);
        return;
    }
    QRTPChannel* channel = nullptr;
    QRTPChannelReceiver* receiver = nullptr;
    // Declared outside the locked block but filled inside it: the mark is set in the same locked
    // step that finds the receiver, and lasts until the callback has returned.
    std::optional<CallbackMark> mark;
    {
        ScopedLock guard(&lock);
        stamp();
        channel = findListed(id);
        if (channel != nullptr)
            receiver = channel->receiver;
        if (receiver != nullptr)
            mark.emplace(*this, receiver);
    }
    // Only an OPEN_CHANNEL means something on an unlisted id; other records, such as late data for
    // a channel already gone, are dropped.
    if (channel == nullptr) {
        if (type == QRTP_RECORD_OPEN_CHANNEL)
            offer(payload, length, id);
        return;
    }
    if (receiver == nullptr)
        return;
    try {
        if (type == QRTP_RECORD_ALERT) {
            // An ACK of another length or value falls through to the receiver as an ordinary
            // record. The connected ACK never does, even when no listener is set.
            receiver->onChannelError(channel, alertError(payload, length));
        } else if (type == QRTP_RECORD_ACK && length == 1 && payload[0] == kAckConnected) {
            if (QRTPChannelConnectionListener* listener = connectionListener.load())
                listener->connectionAck(this, channel);
        } else {
            receiver->receivedQRTPRecord(channel, payload, length, type);
        }
    } catch (const Ezo& error) {
        LOG_DEBUG("Channel %u: receiver failed with %u", static_cast<unsigned>(id),
                  static_cast<unsigned>(error.getCode()));
    }
}

void QRTPChannelEngine::dispatchChannelZero(const uint8_t* payload, int length, uint8_t type) {
    // idleStep sends a ping only while pong is set, so this answer is what allows the next one.
    if (type == QRTP_RECORD_ACK && length == 1 && payload[0] == kAckPong)
        pong = true;
    else if (type == QRTP_RECORD_COOKIES)
        storeCookies(payload, length);
}

// Pairs of name and value; a malformed record throws out of the loop and ends the engine.
void QRTPChannelEngine::storeCookies(const uint8_t* payload, int length) {
    QRTPReader reader(payload, length);
    std::string cookies;
    while (!reader.atEnd()) {
        const char* cookieName = reader.readString();
        // An empty name ends the list, even when more bytes follow.
        if (*cookieName == '\0')
            break;
        const char* value = reader.readString();
        if (!cookies.empty())
            cookies += "; ";
        // The pairs a, 1 and b, 2 become "a=1; b=2".
        cookies.append(cookieName).append("=").append(value);
    }
    // A record without pairs leaves the cookies stored so far untouched.
    if (!cookies.empty())
        QRTPTunnel::storeCookies(host, cookies);
}

void QRTPChannelEngine::offer(const uint8_t* payload, int length, uint16_t id) {
    if (length <= 0)
        return;
    QRTPReader reader(payload, length);
    const uint8_t protocol = reader.readUInt8();
    // Each listener is loaded once, so the pointer tested below is the one called later, even if
    // another thread replaces it in between.
    QRTPChannelConnectionListener* tcpListener = connectionListener.load();
    QRTPChannelDatagramListener* udpListener = datagramListener.load();
    if ((protocol != kProtocolTcp && protocol != kProtocolUdp) ||
        (protocol == kProtocolTcp && !tcpListener) || (protocol == kProtocolUdp && !udpListener)) {
        writeDirect(&kCloseUnsupported, 1, QRTP_RECORD_CLOSE, id, "Failed to send Close.");
        return;
    }
    uint16_t clientPort = 0, internalPort = 0;
    uint32_t clientAddress = 0, internalAddress = 0;
    const char* resourceId = nullptr;
    const char* displayName = nullptr;
    try {
        clientPort = reader.readUInt16();
        internalPort = reader.readUInt16();
        // The two addresses that follow are read as four bytes each, so an offer with another
        // value here is dropped, without a CLOSE.
        if (reader.readUInt8() != 4)
            return;
        // Kept in network order as they travel.
        const int32_t addresses = reader.getPosition();
        // These reads only move the position past both addresses, and a truncated record throws
        // here, before the copies. Their results are unused because memcpy keeps the byte order.
        reader.readUInt32();
        reader.readUInt32();
        std::memcpy(&clientAddress, payload + addresses, 4);
        std::memcpy(&internalAddress, payload + addresses + 4, 4);
        resourceId = reader.readString();
        displayName = reader.readString();
    } catch (const QRTPBufferException&) {
        LOG_DEBUG("Dropped a truncated channel offer on %u", static_cast<unsigned>(id));
        return;
    }
    auto channel = std::make_unique<QRTPChannel>();
    channel->state = QRTPChannel::State::Offered;
    channel->protocol = protocol;
    channel->id = id;
    channel->engine = this;
    channel->creatorFile = __FILE__;
    channel->creatorLine = __LINE__;
    // The unique_ptr keeps the channel until the listener returns normally; after an Ezo it still
    // owns the channel and deletes it. A TCP channel is not listed here.
    if (protocol == kProtocolTcp) {
        try {
            tcpListener->incomingConnection(this, channel.get(), clientAddress, clientPort, internalAddress,
                                            internalPort, resourceId, displayName);
            channel.release(); // the listener connects or refuses it
        } catch (const Ezo&) {
        }
        return;
    }
    QRTPChannelReceiver* receiver = nullptr;
    try {
        receiver =
            udpListener->datagramChannelCreated(this, channel.get(), clientAddress, clientPort,
                                                internalAddress, internalPort, resourceId, displayName);
        // A null receiver and an Ezo end alike: the channel is deleted on return and the Access
        // Point gets a CLOSE.
        if (receiver == nullptr)
            LOG_ERROR("Failed to create UDP reversed tunnel. Skipped it");
    } catch (const Ezo&) {
        receiver = nullptr;
    }
    ScopedLock guard(&lock);
    if (receiver != nullptr) {
        // The channel is filled in completely before addToList, all under the lock, so a lookup
        // never finds it half set up.
        channel->state = QRTPChannel::State::Open;
        channel->references = 1;
        channel->receiver = receiver;
        receiver->setChannel(channel.get());
        addToList(channel.release());
    } else {
        // The lock is given up first, so the CLOSE is not written under it.
        guard.unlock();
        writeDirect(&kCloseUnsupported, 1, QRTP_RECORD_CLOSE, id, "Failed to send Close.");
    }
}
