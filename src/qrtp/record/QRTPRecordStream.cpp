/*
 * Frames payloads into records for the I/O layer and reads records back one at a time. Writing
 * builds each record, envelope included, in recordBuffer, which reading never touches. Reading
 * takes the header, an envelope if there is one, and then the payload straight into the caller's
 * buffer, each through fill(), which turns partial reads into exact byte counts. Both directions
 * add their details to an Ezo as it passes through.
 */
#include "qrtp/record/QRTPRecordStream.h"

#include "base/ezo/Ezo.h"
#include "qrtp/record/QRTPBufferException.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/record/QRTPWriter.h"

#include <algorithm>

namespace {

Ezo truncated(int totRead) {
    return Ezo(QRTPRecordStream::ERROR_TRUNCATED).addDetail("totRead", totRead);
}

uint16_t bigEndian16At(const uint8_t* bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

} // namespace

QRTPRecordStream::QRTPRecordStream(QRTPIOInterface* io) : io(io) {}

int QRTPRecordStream::writeQRTPRecord(const uint8_t* payload, int length, uint8_t type, uint16_t channel) {
    // Either limit gives a largest framed record of 16381 bytes (16378 + 3, or 16373 + 5 + 3),
    // which fits recordBuffer.
    const int max = channel != 0 ? MAX_CHANNEL_PAYLOAD : MAX_PAYLOAD;
    int offset = 0;
    try {
        // Only DATA continues in further records; cutting anything else would send a part of it
        // while reporting the whole as sent.
        // The envelope type is the framing's own: as a payload type it would not read back.
        if (length < 0 || (length > max && type != QRTP_RECORD_DATA) || type == QRTP_RECORD_CHANNEL)
            throw QRTPBufferException();
        // The body runs at least once, so an empty payload still sends one record. DATA of 20000
        // bytes on channel 1 goes out as 16373 and then 3627 bytes.
        do {
            const int chunk = std::min(length - offset, max);
            QRTPWriter writer(recordBuffer, sizeof recordBuffer);
            if (channel != 0) {
                writer.writeUInt8(QRTP_RECORD_CHANNEL);
                writer.writeUInt16(static_cast<uint16_t>(chunk + ENVELOPE_SIZE));
                writer.writeUInt16(channel);
            }
            writer.writeUInt8(type);
            writer.writeUInt16(static_cast<uint16_t>(chunk));
            writer.writeBytes(payload + offset, static_cast<uint32_t>(chunk));
            const int framed = static_cast<int>(writer.getLength());
            const int written = io->write(recordBuffer, framed);
            // The result is IO_ERROR even if earlier chunks were already written, so the caller
            // cannot tell how much was sent.
            if (written < 1 || written < framed)
                return IO_ERROR;
            offset += chunk;
        } while (offset < length);
        return length;
    } catch (Ezo& e) {
        e.addDetail("func", "writeQRTPRecord");
        e.addDetail("type", int{type});
        e.addDetail("len", length);
        // offset advances only after a full write, so a positive value means an earlier record
        // went out.
        if (offset > 0)
            e.addDetail("recursive", "true");
        throw;
    }
}

int QRTPRecordStream::readQRTPRecord(uint8_t* buffer, int capacity, uint8_t& type, uint16_t& channel) {
    // The outputs stay 0 unless a whole record is read; the locals carry what is known so far for
    // the error details.
    type = 0;
    channel = 0;
    uint8_t recordType = 0;
    int recordLength = 0;
    try {
        if (capacity < HEADER_SIZE) {
            QRTPBufferException e;
            e.addDetail("buffer", capacity);
            throw e;
        }

        uint8_t header[HEADER_SIZE];
        int got = 0;
        switch (fill(header, HEADER_SIZE, true, &got)) {
        case Fill::NothingYet:
            return NOTHING_YET;
        case Fill::Closed:
            if (got == 0)
                return END_OF_STREAM;
            throw truncated(got);
        case Fill::Failed:
            return IO_ERROR;
        case Fill::Complete:
            break;
        }
        recordType = header[0];
        recordLength = bigEndian16At(header + 1);
        // For an envelope this tests the outer length, so a capacity of 100 admits at most 95
        // bytes of channel payload.
        if (recordLength > capacity)
            throw QRTPBufferException();

        uint16_t recordChannel = 0;
        if (recordType == QRTP_RECORD_CHANNEL) {
            if (recordLength < ENVELOPE_SIZE)
                throw QRTPBufferException();
            // The header is already consumed: from here on nothing may return before the record
            // ends, or the next call would take the envelope for a header.
            uint8_t envelope[ENVELOPE_SIZE];
            got = 0;
            switch (fill(envelope, ENVELOPE_SIZE, false, &got)) {
            case Fill::Closed:
                throw truncated(HEADER_SIZE + got);
            case Fill::Failed:
                return IO_ERROR;
            // Only Complete gets here, because fill() reports NothingYet only at a boundary.
            default:
                break;
            }
            const int outerLength = recordLength;
            recordChannel = bigEndian16At(envelope);
            recordType = envelope[2];
            recordLength = bigEndian16At(envelope + 3);
            // An inner length of 10 requires an outer length of 15.
            if (recordLength > capacity || outerLength != recordLength + ENVELOPE_SIZE)
                throw QRTPBufferException();
        }

        got = 0;
        // A failed read also counts as truncation here, unlike in the header and envelope, where
        // it returns IO_ERROR. totRead covers payload bytes only, since got was reset.
        if (fill(buffer, recordLength, false, &got) != Fill::Complete)
            throw truncated(got);
        type = recordType;
        channel = recordChannel;
        return recordLength;
    } catch (Ezo& e) {
        addReadDetails(e, recordType, recordLength, capacity);
        throw;
    }
}

void QRTPRecordStream::addReadDetails(Ezo& error, uint8_t type, int length, int capacity) {
    error.addDetail("func", "readQRTPRecord");
    if (type != 0)
        error.addDetail("type", int{type});
    if (length != 0)
        error.addDetail("recLen", length);
    error.addDetail("buffLen", capacity);
}

QRTPRecordStream::Fill QRTPRecordStream::fill(uint8_t* target, int count, bool boundary, int* got) {
    while (*got < count) {
        const int want = count - *got;
        const int result = io->read(target + *got, want);
        if (result > 0 && result <= want) {
            *got += result;
        } else if (result == NOTHING_YET) {
            // Once a byte has been taken, the loop keeps reading: those bytes sit in the caller's
            // buffer for this call, and leaving would lose the start of the record.
            if (boundary && *got == 0)
                return Fill::NothingYet;
        } else if (result == 0) {
            return Fill::Closed;
        } else {
            // -1, or a result outside the contract (another negative value, more than asked):
            // either way the stream can no longer be trusted.
            return Fill::Failed;
        }
    }
    // A count of 0 arrives here without any read, so an empty record does not wait for more data.
    return Fill::Complete;
}
