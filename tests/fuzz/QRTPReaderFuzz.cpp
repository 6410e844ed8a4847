// The payload cursor every record parser uses: a run of reads chosen by the input over the rest of
// the input as payload.
#include "FuzzSupport.h"

#include "qrtp/record/QRTPBufferException.h"
#include "qrtp/record/QRTPReader.h"

#include <cstring>

namespace {

enum Operation { U8, U16, U32, String, Remaining, OperationCount };

// The big-endian value of width bytes, read independently of the reader.
uint32_t valueAt(const uint8_t* bytes, int32_t width) {
    uint32_t value = 0;
    for (int32_t i = 0; i < width; ++i)
        value = value << 8 | bytes[i];
    return value;
}

bool hasNul(const uint8_t* bytes, int32_t count) {
    return count > 0 && std::memchr(bytes, 0, static_cast<size_t>(count)) != nullptr;
}

// Runs one read and checks its result against the bytes; returns the width it consumed.
int32_t readChecked(QRTPReader& reader, Operation operation, const uint8_t* at, int32_t left) {
    switch (operation) {
    case U8:
    case U16:
    case U32: {
        const int32_t width = operation == U8 ? 1 : operation == U16 ? 2 : 4;
        const uint32_t value = operation == U8    ? reader.readUInt8()
                               : operation == U16 ? reader.readUInt16()
                                                  : reader.readUInt32();
        FUZZ_CHECK(width <= left && value == valueAt(at, width));
        return width;
    }
    case String: {
        const char* text = reader.readString();
        FUZZ_CHECK(text == reinterpret_cast<const char*>(at) && hasNul(at, left));
        return static_cast<int32_t>(std::strlen(text)) + 1;
    }
    default: {
        int count = -1;
        const uint8_t* rest = reader.readRemaining(&count);
        FUZZ_CHECK(rest == at && count == left);
        return left;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::vector<uint8_t> operations = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange(0, 24));
    // A copy of exactly its length, so that reading one byte too far is seen.
    const std::vector<uint8_t> payload = input.ConsumeRemainingBytes<uint8_t>();
    const auto length = static_cast<int32_t>(payload.size());
    QRTPReader reader(payload.data(), length);
    for (const uint8_t code : operations) {
        const auto operation = static_cast<Operation>(code % OperationCount);
        const int32_t before = reader.getPosition();
        const int32_t left = length - before;
        try {
            const int32_t width = readChecked(reader, operation, payload.data() + before, left);
            FUZZ_CHECK(width <= left && reader.getPosition() == before + width);
        } catch (const QRTPBufferException&) {
            // A failed integer read stays put; a string without its NUL moves to the end.
            if (operation == String)
                FUZZ_CHECK(!hasNul(payload.data() + before, left) && reader.getPosition() == length);
            else
                FUZZ_CHECK(operation != Remaining && reader.getPosition() == before &&
                           left < (operation == U8    ? 1
                                   : operation == U16 ? 2
                                                      : 4));
        }
        FUZZ_CHECK(reader.getPosition() >= 0 && reader.getPosition() <= length);
        FUZZ_CHECK(reader.atEnd() == (reader.getPosition() == length));
    }
    return 0;
}
