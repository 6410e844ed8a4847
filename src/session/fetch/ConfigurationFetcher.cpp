#include "session/fetch/ConfigurationFetcher.h"

#include "base/log/Logger.h"
#include "base/text/ByteBuffer.h"
#include "qrtp/engine/QRTPChannel.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/record/QRTPWriter.h"
#include "session/SessionErrors.h"

#include <cstring>

namespace {

constexpr uint32_t kRequestCapacity = 1024;

} // namespace

ConfigurationFetcher::ConfigurationFetcher(DesktopApplication* app, LoadProgressView* progress)
    : app(app), progress(progress) {}

ConfigurationFetcher::~ConfigurationFetcher() {
    // Only an exception other than Ezo leaves a request behind; no callback may outlive the fields.
    if (requestChannel != nullptr)
        closeRequestChannel();
    else if (engine != nullptr)
        releaseChannelEngine(engine);
}

void ConfigurationFetcher::requestConfiguration(const std::string& host, uint16_t port,
                                                const std::string& name, ByteBuffer* reply,
                                                const std::string& userAgent, uint32_t timeoutMs) {
    uint8_t buffer[kRequestCapacity];
    QRTPWriter writer(buffer, sizeof buffer);
    writer.writeString(name, true);
    writer.writeString(userAgentOrDefault(userAgent), true);
    writer.writeUInt8(1);
    requestMultipartResponse(host, port, QRTP_RECORD_CONFIG_REQUEST, buffer,
                             static_cast<int>(writer.getLength()), reply, timeoutMs);
}

void ConfigurationFetcher::requestFile(const std::string& host, uint16_t port, const std::string& path,
                                       ByteBuffer* reply, const std::string& userAgent, uint32_t timeoutMs) {
    uint8_t buffer[kRequestCapacity];
    QRTPWriter writer(buffer, sizeof buffer);
    writer.writeString(path, true);
    writer.writeString(userAgentOrDefault(userAgent), true);
    requestMultipartResponse(host, port, QRTP_RECORD_FILE_REQUEST, buffer,
                             static_cast<int>(writer.getLength()), reply, timeoutMs);
}

void ConfigurationFetcher::requestMultipartResponse(const std::string& host, uint16_t port, uint8_t type,
                                                    const uint8_t* payload, int length, ByteBuffer* reply,
                                                    uint32_t timeoutMs) {
    // The request's text (its first string) names it in a "no such configuration" error.
    const std::string what(reinterpret_cast<const char*>(payload),
                           strnlen(reinterpret_cast<const char*>(payload), length < 0 ? 0 : length));
    try {
        openRequestChannel(host, port);
        setReply(reply);
        const int64_t sentAt = now();
        sendRecord(type, payload, length);
        throwStoredOutcome(waitForReply(sentAt, timeoutMs, false));
        closeRequestChannel();
        setReply(nullptr);
    } catch (const Ezo& error) {
        fail(host, port, error, what);
    }
}

void ConfigurationFetcher::receivedQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length,
                                              uint8_t type) {
    switch (type) {
    case QRTP_RECORD_AUTH_REQUEST:
        signals.set(FetchSignals::kAuthPrompt);
        postAuthMessage(type, channel->engine, channel, payload, length);
        break;
    case QRTP_RECORD_AUTH_CHALLENGE:
        postAuthMessage(type, channel->engine, channel, payload, length);
        break;
    case QRTP_RECORD_RESPONSE:
        appendReply(payload, length);
        signals.set(FetchSignals::kComplete);
        break;
    case QRTP_RECORD_CONFIG_PART:
    case QRTP_RECORD_FILE_PART:
    case QRTP_RECORD_SYNC_PART:
        if (length < 1)
            break;
        appendReply(payload + 1, length - 1);
        if (payload[0] == 0)
            signals.set(FetchSignals::kComplete);
        break;
    case QRTP_RECORD_SYNC_ACK:
        syncAckStatus = length > 0 ? static_cast<int8_t>(payload[0]) : 0;
        signals.set(FetchSignals::kSyncAck);
        break;
    default:
        break;
    }
}

void ConfigurationFetcher::onChannelError(QRTPChannel*, const Ezo& value) {
    storeError(value);
    signals.set(FetchSignals::kComplete);
}

void ConfigurationFetcher::onChannelDisconnect(QRTPChannel*) {
    // The connection ended (between records: a record cut short is an error of its own) before
    // the reply was whole: the request fails now with that, not at its time-out. Replies and
    // this come on the engine's thread, one after the other.
    if (!signals.isSet(FetchSignals::kComplete)) {
        storeError(Ezo(qrtp::kServerClosed));
        signals.set(FetchSignals::kComplete);
    }
    // The engine is given back by the requesting thread once it has seen this: it may still be
    // using the engine right now.
    disconnected.post();
}

void ConfigurationFetcher::authCancelled(const Ezo& value) {
    LOG_INFO("User cancelled auth request");
    promptEnded = true;
    // A prompt cancelled because its request had ended (its connection failed) leaves the
    // request's own outcome.
    if (signals.isSet(FetchSignals::kComplete))
        return;
    storeError(value);
    signals.set(FetchSignals::kComplete);
}

std::string ConfigurationFetcher::userAgentOrDefault(const std::string& userAgent) {
    return userAgent.empty() ? std::string("Ambrel") : userAgent;
}

void ConfigurationFetcher::storeError(const Ezo& value) {
    std::lock_guard<std::mutex> guard(errorLock);
    error = value;
    hasError = true;
}

void ConfigurationFetcher::setReply(ByteBuffer* buffer) {
    std::lock_guard<std::mutex> guard(replyLock);
    reply = buffer;
    replyRefused = false;
}

void ConfigurationFetcher::appendReply(const uint8_t* bytes, int length) {
    bool stored = true;
    bool tooLarge = false;
    {
        std::lock_guard<std::mutex> guard(replyLock);
        if (reply == nullptr) {
            LOG_WARNING("Reply data arrived while no request waits for it; dropped");
            return;
        }
        if (replyRefused)
            return; // the request has failed already; the rest of the reply goes nowhere
        tooLarge = static_cast<std::size_t>(reply->getLength()) + static_cast<std::size_t>(length) >
                   maxDocumentBytes;
        if (tooLarge) {
            replyRefused = true;
            reply->clear();
        } else {
            stored = reply->append(bytes, length);
        }
    }
    if (tooLarge) {
        LOG_ERROR("The Access Point's reply is larger than %zu bytes; refused", maxDocumentBytes);
        storeError(Ezo(session::kDocumentTooLarge).addDetail("limit", std::to_string(maxDocumentBytes)));
        signals.set(FetchSignals::kComplete);
    } else if (!stored) {
        storeError(Ezo(qrtp::kOutOfMemory));
        signals.set(FetchSignals::kComplete);
    }
}
