/*
 * Cuts a received byte stream into records without copying payloads out. Bytes enter at end
 * through space() and commit(), or through append(), and next() moves start past each complete
 * record. Whatever lies between start and end is still unparsed, and space() slides it to the
 * front, which is why an earlier payload pointer dies there.
 */
#include "qrtp/record/QRTPRecordFramer.h"

#include "qrtp/record/QRTPBufferException.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordTypes.h"

#include <cstring>

namespace {

uint16_t uint16At(const uint8_t* bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Taking the error by value slices a QRTPBufferException to its Ezo base, so handlers must catch
// Ezo; the code is kept.
[[noreturn]] void fail(Ezo error, uint8_t type, int length, int capacity) {
    QRTPRecordStream::addReadDetails(error, type, length, capacity);
    throw error;
}

} // namespace

QRTPRecordFramer::QRTPRecordFramer(int capacity) : capacity(capacity) {}

uint8_t* QRTPRecordFramer::space(int want) {
    const size_t needed = static_cast<size_t>(want > 0 ? want : 0);
    if (start > 0) {
        // What is left is at most one incomplete record: a short move.
        std::memmove(bytes.data(), bytes.data() + start, end - start);
        end -= start;
        start = 0;
    }
    if (bytes.size() < end + needed)
        bytes.resize(end + needed);
    return bytes.data() + end;
}

void QRTPRecordFramer::commit(int count) {
    if (count > 0)
        end += static_cast<size_t>(count);
}

void QRTPRecordFramer::append(const uint8_t* data, int count) {
    if (count <= 0)
        return;
    std::memcpy(space(count), data, static_cast<size_t>(count));
    commit(count);
}

bool QRTPRecordFramer::next(Record& record) {
    constexpr int header = QRTPRecordStream::HEADER_SIZE;
    constexpr int envelope = QRTPRecordStream::ENVELOPE_SIZE;
    const uint8_t* at = bytes.data() + start;
    const int held = buffered();
    if (capacity < header)
        fail(QRTPBufferException().addDetail("buffer", capacity), 0, 0, capacity);
    if (held < header)
        return false;
    uint8_t type = at[0];
    int length = uint16At(at + 1);
    // Tested before the payload arrives, so an oversized record fails on its header alone.
    if (length > capacity)
        fail(QRTPBufferException(), type, length, capacity);
    int head = header;
    uint16_t channel = 0;
    if (type == QRTP_RECORD_CHANNEL) {
        if (length < envelope)
            fail(QRTPBufferException(), type, length, capacity);
        // start has not moved, so the next call parses the header again from its first byte.
        if (held < header + envelope)
            return false;
        const int outer = length;
        channel = uint16At(at + header);
        type = at[header + 2];
        length = uint16At(at + header + 3);
        if (length > capacity || outer != length + envelope)
            fail(QRTPBufferException(), type, length, capacity);
        head += envelope;
    }
    // An enveloped payload of 10 bytes needs 3 + 5 + 10 = 18 held bytes.
    if (held < head + length)
        return false;
    record.type = type;
    record.channel = channel;
    record.payload = at + head;
    record.length = length;
    start += static_cast<size_t>(head + length);
    return true;
}

void QRTPRecordFramer::checkEnd() const {
    if (start == end)
        return;
    // This is the outer type, so a cut enveloped record reports 5.
    const uint8_t type = bytes[start];
    Ezo error(qrtp::kRecordTruncated);
    error.addDetail("totRead", buffered());
    QRTPRecordStream::addReadDetails(error, type, 0, capacity);
    throw error;
}
