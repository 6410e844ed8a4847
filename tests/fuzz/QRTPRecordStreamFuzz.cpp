// The record stream reading from a connection that delivers the input in pieces, with reads that
// have nothing yet in between; every record read is framed again and must read back the same.
#include "FuzzSupport.h"

#include "base/ezo/Ezo.h"
#include "qrtp/record/QRTPBufferException.h"
#include "qrtp/record/QRTPRecordStream.h"
#include "qrtp/record/QRTPRecordTypes.h"

#include <array>

namespace {

constexpr int kEngineCapacity = 16378; // the engine's read buffer

struct Record {
    uint8_t type = 0;
    uint16_t channel = 0;
    std::vector<uint8_t> payload;
};

// Frames the record with the stream's own writer and reads it back.
void checkRoundTrip(const Record& record) {
    ScriptedIO wire;
    QRTPRecordStream writer(&wire);
    const int length = static_cast<int>(record.payload.size());
    if (record.type == QRTP_RECORD_CHANNEL) {
        // An envelope may hold type 5, but the framing's own type is never written as a payload.
        try {
            writer.writeQRTPRecord(record.payload.data(), length, record.type, record.channel);
            FUZZ_CHECK(false);
        } catch (const QRTPBufferException&) {
            FUZZ_CHECK(wire.writes().empty());
        }
        return;
    }
    FUZZ_CHECK(writer.writeQRTPRecord(record.payload.data(), length, record.type, record.channel) == length);
    wire.bytes(wire.writtenBytes());
    QRTPRecordStream reader(&wire);
    Record back;
    back.payload.resize(kEngineCapacity);
    const int got = reader.readQRTPRecord(back.payload.data(), kEngineCapacity, back.type, back.channel);
    FUZZ_CHECK(got == length && back.type == record.type && back.channel == record.channel);
    FUZZ_CHECK(std::equal(record.payload.begin(), record.payload.end(), back.payload.begin()));
    FUZZ_CHECK(reader.readQRTPRecord(back.payload.data(), kEngineCapacity, back.type, back.channel) ==
               QRTPRecordStream::END_OF_STREAM);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr std::array<int, 4> capacities = {3, 9, 300, kEngineCapacity};
    FuzzedDataProvider input(data, size);
    const int capacity = capacities[input.ConsumeIntegralInRange<size_t>(0, capacities.size() - 1)];
    ScriptedIO io;
    scriptConnection(input, io);
    QRTPRecordStream stream(&io);
    std::vector<uint8_t> buffer(static_cast<size_t>(capacity));
    size_t delivered = 0;
    for (;;) {
        Record record;
        int result = 0;
        try {
            result = stream.readQRTPRecord(buffer.data(), capacity, record.type, record.channel);
        } catch (const Ezo& e) {
            FUZZ_CHECK(e.getCode() == QRTPBufferException::CODE ||
                       e.getCode() == QRTPRecordStream::ERROR_TRUNCATED);
            break;
        }
        if (result == QRTPRecordStream::NOTHING_YET)
            continue;
        if (result < 0) {
            FUZZ_CHECK(result == QRTPRecordStream::END_OF_STREAM || result == QRTPRecordStream::IO_ERROR);
            break;
        }
        FUZZ_CHECK(result <= capacity);
        delivered += static_cast<size_t>(result) + QRTPRecordStream::HEADER_SIZE;
        FUZZ_CHECK(delivered <= size);
        record.payload.assign(buffer.begin(), buffer.begin() + result);
        checkRoundTrip(record);
    }
    return 0;
}
