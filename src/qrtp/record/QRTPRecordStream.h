#pragma once

#include "qrtp/record/QRTPIOInterface.h"

#include <cstdint>

class Ezo;

// The QRTP framing over the connection to an Access Point. A record is u8 type, u16 payload length
// and the payload; a record of a channel other than 0 travels inside a type-5 envelope: u8 5,
// u16 inner length + 5, u16 channel, u8 inner type, u16 inner length, inner payload. All integers
// are big-endian. Not thread-safe: the owning engine serialises every call.
class QRTPRecordStream {
public:
    static constexpr int RECORD_BUFFER_SIZE = 16384;
    static constexpr int MAX_PAYLOAD = 16378;         // channel 0: header only
    static constexpr int MAX_CHANNEL_PAYLOAD = 16373; // inside an envelope
    static constexpr int HEADER_SIZE = 3;
    static constexpr int ENVELOPE_SIZE = 5; // after the outer header: channel, inner type, inner length

    // Results of readQRTPRecord besides a payload length.
    static constexpr int IO_ERROR = -1;
    static constexpr int NOTHING_YET = -2;   // no record has begun; call again
    static constexpr int END_OF_STREAM = -3; // the peer closed the connection between records

    // Ezo code of a record cut short ("Packet size is not equal to stated length"); a length
    // fault is QRTPBufferException (1032001).
    static constexpr uint32_t ERROR_TRUNCATED = 5030037;

    // io is not owned.
    explicit QRTPRecordStream(QRTPIOInterface* io);
    QRTPRecordStream(const QRTPRecordStream&) = delete;
    QRTPRecordStream& operator=(const QRTPRecordStream&) = delete;

    // Frames the payload and hands each record to the I/O layer in one write. Only DATA may be
    // longer than one record: it is cut into consecutive DATA records on the same channel. Returns
    // length, or IO_ERROR when the I/O layer failed or took fewer bytes than a framed record.
    // Throws Ezo 1032001 for a negative length or a non-DATA payload longer than one record (nothing
    // is written then); every Ezo leaving carries "func", "type", "len" and, when it arose after the
    // first record, "recursive".
    int writeQRTPRecord(const uint8_t* payload, int length, uint8_t type, uint16_t channel);

    // Reads one record's payload into buffer and sets type and channel (both 0 first). Returns the
    // payload length (0 for an empty record), NOTHING_YET when the I/O layer has nothing yet and
    // no byte of a record has arrived, END_OF_STREAM when the peer closed between records, or
    // IO_ERROR. Throws Ezo 1032001 when a length exceeds capacity, an envelope is shorter than 5
    // bytes or its outer length is not the inner length + 5; Ezo 5030037 ("totRead") when the
    // connection ends or fails inside a record. Every Ezo leaving carries "func", "type" and
    // "recLen" (when known and non-zero) and "buffLen".
    int readQRTPRecord(uint8_t* buffer, int capacity, uint8_t& type, uint16_t& channel);

    // The details every Ezo of reading carries: "func", "type" and "recLen" when non-zero,
    // "buffLen".
    static void addReadDetails(Ezo& error, uint8_t type, int length, int capacity);

private:
    // The outcome of reading a fixed number of bytes.
    enum class Fill { Complete, NothingYet, Closed, Failed };

    // Reads exactly count bytes. NOTHING_YET before the first byte is reported only when
    // boundary is set (a record begins there); otherwise it is retried. *got counts the bytes
    // read, also when the read stops early.
    Fill fill(uint8_t* target, int count, bool boundary, int* got);

    QRTPIOInterface* io;
    uint8_t recordBuffer[RECORD_BUFFER_SIZE];
};
