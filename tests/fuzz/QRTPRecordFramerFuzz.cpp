// The engine's framer against the record stream's reader: the same bytes, the framer fed in
// arbitrary pieces, must give the same records and fail with the same code at the same record.
#include "FuzzSupport.h"

#include "base/ezo/Ezo.h"
#include "qrtp/record/QRTPRecordFramer.h"
#include "qrtp/record/QRTPRecordStream.h"

#include <cstring>
#include <vector>

namespace {

// Sends the same bytes down two paths and compares the outcomes. The reader gets them joined, the
// framer gets them piece by piece, and both work with this one capacity, so a record too large for
// one is too large for the other. Each path turns its records and its error code into the same
// plain form.
constexpr int kCapacity = QRTPRecordStream::MAX_PAYLOAD;

// Records gathered before a failure are kept, so equal lists and equal codes mean both paths
// failed at the same place. An error of 0 means nothing was thrown.
struct Outcome {
    std::vector<std::vector<uint8_t>> records; // type, channel (2 bytes), payload
    uint32_t error = 0;
};

// Copies the payload, since the reader's buffer is overwritten by the next record. Channel 0x0102
// is stored as 1, 2.
std::vector<uint8_t> flat(uint8_t type, uint16_t channel, const uint8_t* payload, int length) {
    std::vector<uint8_t> out{type, static_cast<uint8_t>(channel >> 8), static_cast<uint8_t>(channel)};
    out.insert(out.end(), payload, payload + length);
    return out;
}

Outcome byReader(const std::vector<uint8_t>& wire) {
    Outcome outcome;
    ScriptedIO io;
    io.bytes(wire);
    QRTPRecordStream stream(&io);
    std::vector<uint8_t> buffer(kCapacity);
    try {
        for (;;) {
            uint8_t type = 0;
            uint16_t channel = 0;
            const int got = stream.readQRTPRecord(buffer.data(), kCapacity, type, channel);
            // A length of 0 is still a record; only a negative result ends the loop.
            if (got < 0)
                break;
            outcome.records.push_back(flat(type, channel, buffer.data(), got));
        }
    } catch (const Ezo& error) {
        outcome.error = error.getCode();
    }
    return outcome;
}

Outcome byFramer(const std::vector<std::vector<uint8_t>>& pieces) {
    Outcome outcome;
    QRTPRecordFramer framer(kCapacity);
    try {
        for (const std::vector<uint8_t>& piece : pieces) {
            const int count = static_cast<int>(piece.size());
            // The parity of the size picks the way in, so one input can mix both: 4 bytes go
            // through append, 5 through space and commit.
            if (count % 2 == 0) {
                framer.append(piece.data(), count);
            } else { // the way the engine reads: straight into the framer's room
                std::memcpy(framer.space(count), piece.data(), piece.size());
                framer.commit(count);
            }
            QRTPRecordFramer::Record record;
            // Drained after each piece, as one piece may complete several records or none; an
            // unfinished one waits for later pieces.
            while (framer.next(record)) {
                FUZZ_CHECK(record.length >= 0 && record.length <= kCapacity);
                outcome.records.push_back(flat(record.type, record.channel, record.payload, record.length));
            }
        }
        // Only after the last piece can leftover bytes be judged, and the resulting code has to
        // match the reader's.
        framer.checkEnd();
    } catch (const Ezo& error) {
        outcome.error = error.getCode();
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::vector<std::vector<uint8_t>> pieces = splitIntoPieces(input, 20000);
    std::vector<uint8_t> wire;
    for (const std::vector<uint8_t>& piece : pieces)
        wire.insert(wire.end(), piece.begin(), piece.end());
    const Outcome read = byReader(wire);
    const Outcome framed = byFramer(pieces);
    FUZZ_CHECK(read.records == framed.records);
    FUZZ_CHECK(read.error == framed.error);
    return 0;
}
