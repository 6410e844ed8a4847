// Throughput of the QRTP codec: framing and unframing DATA records through the record stream over
// an in-memory connection, and the payload writer and reader per item.
#include "qrtp/record/QRTPReader.h"
#include "qrtp/record/QRTPRecordStream.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/record/QRTPWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint16_t channel = 7;

// Takes every write whole; reads hand out a fixed byte stream over and over.
class MemoryIO : public QRTPIOInterface {
public:
    // The default empty wire suits a benchmark that writes; read needs at least one byte here,
    // because it takes the position modulo the wire's size.
    explicit MemoryIO(std::vector<uint8_t> wire = {}) : wire(std::move(wire)) {}

    int write(const uint8_t* data, int length) override {
        benchmark::DoNotOptimize(data);
        written += static_cast<size_t>(length);
        return length;
    }
    int read(uint8_t* buffer, int capacity) override {
        // A read stops at the wire's end even when the caller has room for more, so callers must
        // accept short reads. With a 100-byte wire, position 90 and capacity 64, it returns 10
        // bytes and the position wraps to 0.
        const size_t n = std::min(wire.size() - position, static_cast<size_t>(capacity));
        std::memcpy(buffer, wire.data() + position, n);
        position = (position + n) % wire.size();
        return static_cast<int>(n);
    }

    size_t written = 0;

private:
    std::vector<uint8_t> wire;
    size_t position = 0;
};

std::vector<uint8_t> payloadOf(size_t size) {
    std::vector<uint8_t> payload(size);
    for (size_t i = 0; i < size; ++i)
        payload[i] = static_cast<uint8_t>(i);
    return payload;
}

void BM_WriteData(benchmark::State& state) {
    const std::vector<uint8_t> payload = payloadOf(static_cast<size_t>(state.range(0)));
    MemoryIO io;
    // One stream serves all iterations, so its construction stays outside the measured time.
    QRTPRecordStream stream(&io);
    for (auto _ : state) {
        const int result = stream.writeQRTPRecord(payload.data(), static_cast<int>(payload.size()),
                                                  QRTP_RECORD_DATA, channel);
        benchmark::DoNotOptimize(result);
    }
    // Counts payload bytes only; what the framing adds is not part of the reported throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ReadData(benchmark::State& state) {
    // The wire bytes of one payload of this size, as the writer frames it.
    const std::vector<uint8_t> payload = payloadOf(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> wire;
    {
        class Capture : public QRTPIOInterface {
        public:
            // Holds a reference, so the framed bytes land directly in the enclosing function's
            // wire, which has to outlive this object.
            explicit Capture(std::vector<uint8_t>& out) : out(out) {}
            int write(const uint8_t* data, int length) override {
                out.insert(out.end(), data, data + length);
                return length;
            }
            // Framing a payload should need no input, so a read reports failure instead of
            // inventing bytes.
            int read(uint8_t*, int) override { return -1; }
            std::vector<uint8_t>& out;
        } sink(wire);
        QRTPRecordStream framer(&sink);
        framer.writeQRTPRecord(payload.data(), static_cast<int>(payload.size()), QRTP_RECORD_DATA, channel);
    }
    MemoryIO io(wire);
    QRTPRecordStream stream(&io);
    std::vector<uint8_t> buffer(QRTPRecordStream::MAX_PAYLOAD);
    for (auto _ : state) {
        int64_t got = 0;
        // A payload may come back as several records, so their lengths are added up until the
        // whole payload has arrived. The wire holds exactly one framed payload, so each iteration
        // ends on a record boundary and the next starts with the first record again.
        while (got < state.range(0)) {
            uint8_t type = 0;
            uint16_t id = 0;
            const int n = stream.readQRTPRecord(buffer.data(), static_cast<int>(buffer.size()), type, id);
            if (n < 0) {
                state.SkipWithError("read failed");
                return;
            }
            got += n;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// One login-form answer's worth of items: four integers and two strings.
constexpr int itemsPerGroup = 6;
// The strings' characters alone take 16 * (8 + 12) = 320 bytes of the 512-byte buffers below,
// before the integers and any string framing, so raising this means checking those sizes.
constexpr int groups = 16;

// BM_ReaderItems reads these fields back in the same order and widths; change both together, and
// itemsPerGroup with them.
void writeGroup(QRTPWriter& w) {
    w.writeUInt8(1);
    w.writeUInt16(0x0203);
    w.writeUInt32(0x04050607);
    w.writeUInt8(8);
    w.writeString("password", true);
    w.writeString("secret-value", true);
}

void BM_WriterItems(benchmark::State& state) {
    uint8_t buffer[512];
    for (auto _ : state) {
        // A fresh writer each time starts again at the front of the buffer, which would otherwise
        // fill up after a few iterations.
        QRTPWriter writer(buffer, sizeof buffer);
        for (int g = 0; g < groups; ++g)
            writeGroup(writer);
        benchmark::DoNotOptimize(buffer);
        // Together with the line above, this makes the compiler treat the buffer as observed, so
        // the writer's stores cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * groups * itemsPerGroup);
}

void BM_ReaderItems(benchmark::State& state) {
    uint8_t buffer[512];
    QRTPWriter writer(buffer, sizeof buffer);
    for (int g = 0; g < groups; ++g)
        writeGroup(writer);
    // The reader is bounded by the bytes actually written, not by the buffer's 512.
    const int32_t length = static_cast<int32_t>(writer.getLength());
    for (auto _ : state) {
        QRTPReader reader(buffer, length);
        uint32_t sum = 0;
        for (int g = 0; g < groups; ++g) {
            sum += reader.readUInt8();
            sum += reader.readUInt16();
            sum += reader.readUInt32();
            sum += reader.readUInt8();
            // Adding the first character to the sum makes the result depend on the returned
            // string, as with the integers.
            sum += static_cast<uint8_t>(*reader.readString());
            sum += static_cast<uint8_t>(*reader.readString());
        }
        benchmark::DoNotOptimize(sum);
    }
    // Each iteration counts 16 * 6 = 96 items, a string counting the same as an integer.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * groups * itemsPerGroup);
}

} // namespace

BENCHMARK(BM_WriteData)->Arg(64)->Arg(1024)->Arg(16373)->Arg(65536);
BENCHMARK(BM_ReadData)->Arg(64)->Arg(1024)->Arg(16373)->Arg(65536);
BENCHMARK(BM_WriterItems);
BENCHMARK(BM_ReaderItems);
