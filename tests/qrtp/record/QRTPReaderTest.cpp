/*
 * Reads integers, NUL-terminated strings and remaining bytes from small payloads through
 * QRTPReader and checks the value and the position after each call. The reader moves one shared
 * position forward, so the order of calls decides what each of them sees. Failed reads differ: a
 * short integer read leaves the position alone, while a string without its NUL uses up the rest.
 */
#include "qrtp/record/QRTPReader.h"
#include "qrtp/record/QRTPBufferException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The reader hands out pointers into these bytes, so the vector must outlive both the reader and
// what it returned.
QRTPReader over(const Bytes& bytes) {
    return QRTPReader(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// In the short-read test, expected is the first payload byte, which must still be readable after
// the failed read.
struct IntegerCase {
    const char* name;
    Bytes payload;
    int width; // 1, 2 or 4
    uint32_t expected;
};

// Any width other than 1 or 2 reads four bytes.
uint32_t readOne(QRTPReader& r, int width) {
    switch (width) {
    case 1:
        return r.readUInt8();
    case 2:
        return r.readUInt16();
    default:
        return r.readUInt32();
    }
}

// The case with 0xFF in front has the top bit set and must come back as the unsigned 0xFF000001.
TEST(QRTPReaderTest, ReadsBigEndianIntegers) {
    const std::vector<IntegerCase> cases = {
        {"u8", {0xFE}, 1, 0xFE},
        {"u16", {0xAB, 0xCD}, 2, 0xABCD},
        {"u32", {0x01, 0x02, 0x03, 0x04}, 4, 0x01020304},
        {"u32High", {0xFF, 0x00, 0x00, 0x01}, 4, 0xFF000001},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.name);
        QRTPReader r = over(c.payload);
        EXPECT_FALSE(r.atEnd());
        EXPECT_EQ(readOne(r, c.width), c.expected);
        EXPECT_TRUE(r.atEnd());
        EXPECT_EQ(r.getPosition(), c.width);
    }
}

// An integer read with too few bytes left throws and moves nothing.
TEST(QRTPReaderTest, ShortIntegerReadThrowsAndKeepsPosition) {
    const std::vector<IntegerCase> cases = {
        {"u32Of3", {0x41, 0x42, 0x43}, 4, 0x41},
        {"u16Of1", {0x41}, 2, 0x41},
        {"u8Of0", {}, 1, 0},
        {"u16Of0", {}, 2, 0},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.name);
        QRTPReader r = over(c.payload);
        EXPECT_THROW(readOne(r, c.width), QRTPBufferException);
        EXPECT_EQ(r.getPosition(), 0);
        if (!c.payload.empty()) {
            EXPECT_EQ(r.readUInt8(), c.expected);
        }
        EXPECT_EQ(r.getPosition(), c.payload.empty() ? 0 : 1);
    }
}

// The search for the NUL runs to the end before it fails, so atEnd() holds and the three bytes
// cannot be read again.
TEST(QRTPReaderTest, StringWithoutNulThrowsAndEndsAtTheEnd) {
    const Bytes bytes = {0x61, 0x62, 0x63};
    QRTPReader r = over(bytes);
    EXPECT_THROW(r.readString(), QRTPBufferException);
    EXPECT_TRUE(r.atEnd());
    EXPECT_EQ(r.getPosition(), 3);
}

TEST(QRTPReaderTest, StringsPointIntoThePayload) {
    const Bytes bytes = {0x00, 0x41, 0x00};
    QRTPReader r = over(bytes);
    const char* first = r.readString();
    EXPECT_STREQ(first, "");
    // An empty string still uses up its NUL, so the position moves from 0 to 1.
    EXPECT_EQ(r.getPosition(), 1);
    const char* second = r.readString();
    EXPECT_STREQ(second, "A");
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(second), bytes.data() + 1);
    EXPECT_TRUE(r.atEnd());
    EXPECT_THROW(r.readString(), QRTPBufferException);
}

TEST(QRTPReaderTest, ReadsAMixedPayload) {
    // A login form: count, pre-selected index, mechanism id and label pairs.
    const Bytes bytes = {2, 1, 'p', 'w', 0, 'P', 0, 'o', 't', 'p', 0, 'O', 0};
    QRTPReader r = over(bytes);
    EXPECT_EQ(r.readUInt8(), 2);
    EXPECT_EQ(r.readUInt8(), 1);
    std::vector<std::string> strings;
    // Each string read also consumes its NUL, so the loop ends exactly after the last label.
    while (!r.atEnd())
        strings.emplace_back(r.readString());
    EXPECT_EQ(strings, (std::vector<std::string>{"pw", "P", "otp", "O"}));
}

TEST(QRTPReaderTest, RemainingBytes) {
    const Bytes bytes = {9, 8, 7};
    QRTPReader r = over(bytes);
    r.readUInt8();
    // Starting at -1 shows that the call itself sets the count, also when it is 0.
    int count = -1;
    const uint8_t* rest = r.readRemaining(&count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(rest, bytes.data() + 1);
    EXPECT_TRUE(r.atEnd());

    count = -1;
    // Asking again at the end is no fault: the pointer is one past the last byte and the count is
    // 0.
    EXPECT_EQ(r.readRemaining(&count), bytes.data() + 3);
    EXPECT_EQ(count, 0);
}

TEST(QRTPReaderTest, EmptyPayloadIsAtItsEnd) {
    // With length 0 a null pointer is accepted. The remaining bytes are then simply none, but a
    // string read throws because there is no NUL to find.
    QRTPReader r(nullptr, 0);
    EXPECT_TRUE(r.atEnd());
    int count = -1;
    r.readRemaining(&count);
    EXPECT_EQ(count, 0);
    EXPECT_THROW(r.readString(), QRTPBufferException);
}

// A negative length (a caller's fault) leaves nothing to read: the position already lies beyond it.
TEST(QRTPReaderTest, NegativeLengthReadsNothing) {
    const Bytes bytes = {1, 2, 3, 4};
    QRTPReader r(bytes.data(), -2);
    EXPECT_TRUE(r.atEnd());
    EXPECT_THROW(r.readUInt8(), QRTPBufferException);
    EXPECT_THROW(r.readString(), QRTPBufferException);
    int count = 7;
    EXPECT_THROW(r.readRemaining(&count), QRTPBufferException);
    // The throw comes before the count is set, so the caller's value stays.
    EXPECT_EQ(count, 7);
}

} // namespace
