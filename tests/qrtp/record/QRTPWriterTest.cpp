/*
 * Checks how QRTPWriter lays out integers, raw bytes and strings in a buffer that the caller owns.
 * The table-driven tests run a lambda against a fresh writer, then compare the reported length and
 * the bytes, and look past the length for stray writes. Integers must come out most significant
 * byte first. An item that does not fit must throw QRTPBufferException and leave length and buffer
 * as they were; the last test looks at that exception's code and details.
 */
#include "qrtp/record/QRTPWriter.h"
#include "qrtp/record/QRTPBufferException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Filler for bytes the writer must leave alone. No expected output contains 0xEE, so a stray write
// shows up.
constexpr uint8_t kUntouched = 0xEE;

struct WriteCase {
    const char* name;
    std::function<void(QRTPWriter&)> write;
    Bytes expected;
};

// The inner NUL case passes the length 3 to std::string, because construction from the bare
// literal would stop after 'a'. A null const char* counts as an empty string, so with a NUL it
// still writes one byte.
const std::vector<WriteCase> writeCases = {
    {"u8", [](QRTPWriter& w) { w.writeUInt8(0x7F); }, {0x7F}},
    {"u16", [](QRTPWriter& w) { w.writeUInt16(0xABCD); }, {0xAB, 0xCD}},
    {"u32", [](QRTPWriter& w) { w.writeUInt32(0x01020304); }, {0x01, 0x02, 0x03, 0x04}},
    {"bytes", [](QRTPWriter& w) { w.writeBytes("\x00\xFF", 2); }, {0x00, 0xFF}},
    {"noBytes", [](QRTPWriter& w) { w.writeBytes(nullptr, 0); }, {}},
    {"emptyWithNul", [](QRTPWriter& w) { w.writeString("", true); }, {0x00}},
    {"emptyWithoutNul", [](QRTPWriter& w) { w.writeString("", false); }, {}},
    {"nullWithNul", [](QRTPWriter& w) { w.writeString(static_cast<const char*>(nullptr), true); }, {0x00}},
    {"textWithNul", [](QRTPWriter& w) { w.writeString("abc", true); }, {'a', 'b', 'c', 0x00}},
    {"textWithoutNul", [](QRTPWriter& w) { w.writeString("abc", false); }, {'a', 'b', 'c'}},
    {"stdStringKeepsInnerNul",
     [](QRTPWriter& w) { w.writeString(std::string("a\0b", 3), false); },
     {'a', 0, 'b'}},
    {"stdStringWithNul", [](QRTPWriter& w) { w.writeString(std::string("do"), true); }, {'d', 'o', 0}},
    {"sequence",
     [](QRTPWriter& w) {
         w.writeUInt8(1);
         w.writeUInt16(0x0203);
         w.writeUInt32(0x04050607);
         w.writeString("x", true);
     },
     {1, 2, 3, 4, 5, 6, 7, 'x', 0}},
};

TEST(QRTPWriterTest, WritesBigEndianItems) {
    for (const WriteCase& c : writeCases) {
        SCOPED_TRACE(c.name);
        // Must be longer than the longest expected output, 9 bytes in the sequence case, because
        // the byte just after the output is read below.
        Bytes buffer(32, kUntouched);
        QRTPWriter writer(buffer.data(), static_cast<uint32_t>(buffer.size()));
        EXPECT_EQ(writer.getLength(), 0u);
        c.write(writer);
        ASSERT_EQ(writer.getLength(), c.expected.size());
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + writer.getLength()), c.expected);
        EXPECT_EQ(buffer[writer.getLength()], kUntouched);
    }
}

TEST(QRTPWriterTest, FillsToCapacityThenThrowsWithoutWriting) {
    Bytes buffer(8, kUntouched);
    // The writer is told of 4 of the 8 bytes, so an overrun lands in memory the test owns and can
    // compare.
    QRTPWriter writer(buffer.data(), 4);
    writer.writeUInt32(0x01020304);
    EXPECT_EQ(writer.getLength(), 4u);
    EXPECT_THROW(writer.writeUInt8(5), QRTPBufferException);
    EXPECT_EQ(writer.getLength(), 4u);
    EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4, kUntouched, kUntouched, kUntouched, kUntouched}));
}

// After 3 of 4 bytes, every item longer than one byte is refused whole.
TEST(QRTPWriterTest, ItemThatDoesNotFitLeavesBufferAndLength) {
    // The expected bytes stay empty because these writes must throw. In the wrapping cases 3 +
    // 0xFFFFFFFF is 2 in 32 bits, which a plain comparison with the capacity 4 would let through.
    const std::vector<WriteCase> tooLong = {
        {"u16", [](QRTPWriter& w) { w.writeUInt16(0xFFFF); }, {}},
        {"u32", [](QRTPWriter& w) { w.writeUInt32(0xFFFFFFFF); }, {}},
        {"bytes", [](QRTPWriter& w) { w.writeBytes("\xFF\xFF", 2); }, {}},
        {"stringWithNul", [](QRTPWriter& w) { w.writeString("z", true); }, {}},
        {"stringWithoutNul", [](QRTPWriter& w) { w.writeString(std::string("zz"), false); }, {}},
        // A count that would wrap the 32-bit sum of length and count around to a small number.
        {"wrappingCount", [](QRTPWriter& w) { w.writeBytes("\xFF", 0xFFFFFFFFu); }, {}},
        {"negativeIntCount", [](QRTPWriter& w) { w.writeBytes("\xFF", static_cast<uint32_t>(-1)); }, {}},
    };
    for (const WriteCase& c : tooLong) {
        SCOPED_TRACE(c.name);
        Bytes buffer(8, kUntouched);
        QRTPWriter writer(buffer.data(), 4);
        writer.writeBytes("abc", 3);
        EXPECT_THROW(c.write(writer), QRTPBufferException);
        EXPECT_EQ(writer.getLength(), 3u);
        EXPECT_EQ(buffer, (Bytes{'a', 'b', 'c', kUntouched, kUntouched, kUntouched, kUntouched, kUntouched}));
    }
}

TEST(QRTPWriterTest, ItemEndingExactlyAtCapacityFits) {
    Bytes buffer(4, kUntouched);
    QRTPWriter writer(buffer.data(), 4);
    writer.writeString("abc", true);
    EXPECT_EQ(writer.getLength(), 4u);
    EXPECT_EQ(buffer, (Bytes{'a', 'b', 'c', 0}));

    // With no room at all, an empty string without NUL still fits since it needs zero bytes, while
    // the NUL alone is already one too many.
    QRTPWriter empty(nullptr, 0);
    empty.writeString("", false);
    EXPECT_THROW(empty.writeString("", true), QRTPBufferException);
    EXPECT_EQ(empty.getLength(), 0u);
}

TEST(QRTPWriterTest, BufferExceptionIsEzo1032001WithoutDetails) {
    uint8_t byte = 0;
    QRTPWriter writer(&byte, 0);
    try {
        writer.writeUInt8(1);
        FAIL() << "no exception";
    } catch (const Ezo& e) {
        EXPECT_EQ(e.getCode(), 1032001u);
        EXPECT_EQ(e.getDetails().getCount(), 0);
    }
}

} // namespace
