/*
 * Sends a document to the Access Point as a header, data chunks and an end record, and receives
 * the reply in the same buffer. The header must be acknowledged before any data goes out, and the
 * reply is awaited after the end record. The steps share syncType and the request channel, so one
 * request runs at a time; an Ezo from any step ends in fail.
 */
#include "base/log/Logger.h"
#include "base/text/ByteBuffer.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/record/QRTPWriter.h"
#include "session/SessionErrors.h"
#include "session/fetch/ConfigurationFetcher.h"

#include <algorithm>
#include <vector>

namespace {

// A full chunk record takes 1 + 4 + 16367 + 1 = 16373 bytes, which leaves 11 bytes of the buffer
// free.
constexpr uint32_t kSyncRecordCapacity = 16384;
// 1 + 4 + n + 1 bytes of a chunk record fit the record buffer.
constexpr int kSyncChunkBytes = 16367;
constexpr uint8_t kSyncHeader = 1;
constexpr uint8_t kSyncChunk = 2;
constexpr uint8_t kSyncEnd = 3;
constexpr int kStatusLoginFollows = 1;

} // namespace

void ConfigurationFetcher::requestSettingsSync(const std::string& host, uint16_t port, ByteBuffer* data,
                                               const std::string& userAgent, uint32_t timeoutMs,
                                               bool interactive) {
    requestMultipartResponseForSync(host, port, QRTP_RECORD_SYNC_REQUEST, data, userAgent, timeoutMs,
                                    interactive);
}

void ConfigurationFetcher::requestMultipartResponseForSync(const std::string& host, uint16_t port,
                                                           uint8_t type, ByteBuffer* data,
                                                           const std::string& userAgent, uint32_t timeoutMs,
                                                           bool interactive) {
    // Copied now because data is cleared before the reply comes, while fail still needs the text
    // for its not-found error.
    const std::string what(reinterpret_cast<const char*>(data->data()), data->getLength());
    syncType = type;
    try {
        openRequestChannel(host, port);
        // Taken before the header is sent, so the time spent sending counts towards the wait for
        // its acknowledgement.
        const int64_t headerSentAt = now();
        sendSyncHeader(static_cast<uint32_t>(data->getLength()), userAgent);
        if (!waitForSyncAck(headerSentAt))
            throw Ezo(session::kSyncNotSupported);
        // Checked before the first chunk, so a caller that cannot show a login form fails without
        // having sent the document.
        if (syncAckStatus == kStatusLoginFollows && !interactive)
            throw Ezo(session::kSyncNeedsLogin);
        sendSyncData(*data);
        // The buffer takes the reply only once its document is out: nothing may grow it while it
        // is being sent, and the Access Point answers after the end record.
        data->clear();
        setReply(data);
        const uint8_t end = kSyncEnd;
        const int64_t sentAt = now();
        sendRecord(type, &end, 1);
        throwStoredOutcome(waitForReply(sentAt, timeoutMs, true));
        closeRequestChannel();
        setReply(nullptr);
    } catch (const Ezo& error) {
        fail(host, port, error, what);
    }
}

void ConfigurationFetcher::sendSyncHeader(uint32_t total, const std::string& userAgent) {
    std::vector<uint8_t> buffer(kSyncRecordCapacity);
    QRTPWriter writer(buffer.data(), kSyncRecordCapacity);
    writer.writeUInt8(kSyncHeader);
    writer.writeUInt32(total);
    writer.writeString(userAgentOrDefault(userAgent), true);
    writer.writeUInt8(1);
    sendRecord(syncType, buffer.data(), static_cast<int>(writer.getLength()));
}

bool ConfigurationFetcher::waitForSyncAck(int64_t sentAt) {
    // The end of the connection (or an alert) ends the wait too, with its own error.
    const unsigned set =
        waitUntil(FetchSignals::kSyncAck | FetchSignals::kComplete, sentAt + syncAckTimeoutMs);
    // The acknowledgement wins when both signals are set; a stored error then surfaces in the
    // later wait for the reply.
    if ((set & FetchSignals::kSyncAck) != 0)
        return true;
    // Completion without an acknowledgement throws the stored error; with none stored, the call
    // returns and the result is false, as on a time-out.
    if (set != 0)
        throwStoredOutcome(WaitResult::Complete);
    LOG_DEBUG("Timeout:%ums while wait the sync header ACK, maybe the Access Point not support sync.",
              static_cast<unsigned>(syncAckTimeoutMs));
    return false;
}

void ConfigurationFetcher::sendSyncData(const ByteBuffer& data) {
    std::vector<uint8_t> buffer(kSyncRecordCapacity);
    // A document of 40000 bytes goes out as chunks of 16367, 16367 and 7266 bytes; an empty one
    // sends no chunk, just header and end record.
    for (int offset = 0; offset < data.getLength(); offset += kSyncChunkBytes) {
        const int n = std::min(kSyncChunkBytes, data.getLength() - offset);
        QRTPWriter writer(buffer.data(), kSyncRecordCapacity);
        writer.writeUInt8(kSyncChunk);
        writer.writeUInt32(static_cast<uint32_t>(n));
        writer.writeBytes(data.data() + offset, static_cast<uint32_t>(n));
        writer.writeUInt8(0);
        sendRecord(syncType, buffer.data(), static_cast<int>(writer.getLength()));
    }
}
