// test-label: unit
#include "quillon/protocol/QRTPMessage.h"
#include "quillon/protocol/QRTPMessageException.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Writes frames with QRTPMessage and reads them back, checking the exact bytes: a type byte, the
// body's length in two bytes with the high one first, then the body. A writer either grows its own
// storage or fills a buffer of the caller's, while a reader is built over existing bytes and hands
// out items in the order they were written. Errors arrive as exceptions with a code, which codeOf
// turns into a number the tests can compare.
std::vector<uint8_t> frameOf(QRTPMessage& message) {
    const uint8_t* data = message.data();
    return std::vector<uint8_t>(data, data + message.length());
}

// 0 stands for "nothing thrown". Exceptions of other types are not caught here and fail the test.
int codeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const QRTPMessageException& error) {
        return error.getCode();
    }
    return 0;
}

TEST(QRTPMessage, EmptyWriterFinishesIntoTheHeaderAlone) {
    QRTPMessage message(0x07);
    // The length field counts the body only, so it is 0 here although the frame has three bytes.
    EXPECT_EQ(frameOf(message), (std::vector<uint8_t>{0x07, 0x00, 0x00}));
}

TEST(QRTPMessage, FixedWriterOf1024BytesTakesExactly1021BodyBytes) {
    uint8_t buffer[1024];
    QRTPMessage message(0x41, buffer, sizeof buffer);
    const std::string text(1020, 'a'); // 1021 bytes with its NUL
    message.writeString(text.c_str());
    EXPECT_EQ(message.length(), 1024u);
    // Even an empty string needs one byte for its NUL, and 3 + 1021 has already filled the 1024.
    EXPECT_EQ(codeOf([&] { message.writeString(""); }), QRTPMessageException::kNoRoom);
    // A refused write leaves the message as it was.
    EXPECT_EQ(message.length(), 1024u);
}

TEST(QRTPMessage, BlobOf20BytesAdds22) {
    const uint8_t bytes[20] = {1, 2, 3};
    QRTPMessage message(0x47);
    message.writeBlob(QRTPBlob{bytes, sizeof bytes});
    const std::vector<uint8_t> frame = frameOf(message);
    ASSERT_EQ(frame.size(), 25u);
    EXPECT_EQ(frame[1], 0x00);
    // 0x16 is 22, the blob's own two length bytes plus its 20 bytes; the 0x14 below is the 20
    // alone.
    EXPECT_EQ(frame[2], 0x16);
    EXPECT_EQ(frame[3], 0x00);
    EXPECT_EQ(frame[4], 0x14);
    EXPECT_EQ(std::memcmp(frame.data() + 5, bytes, sizeof bytes), 0);
}

TEST(QRTPMessage, FirstGrowthOfAGrowableWriterLeavesRoomAndWritesBigEndian) {
    QRTPMessage message(0x07);
    // Four different bytes show the order, and the second value shows that the full unsigned range
    // passes.
    message.writeInt32(0x01020304).writeInt32(0xFFFFFFFF);
    EXPECT_EQ(frameOf(message),
              (std::vector<uint8_t>{0x07, 0x00, 0x08, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// A caller's buffer too small for even the header: nothing is written through it, no wrap-around.
TEST(QRTPMessage, FixedWriterWithoutRoomThrowsInsteadOfWriting) {
    QRTPMessage nothing(0x07, nullptr, 0);
    EXPECT_EQ(codeOf([&] { nothing.writeInt32(1); }), QRTPMessageException::kNoRoom);
    // Finishing needs the three header bytes, so it is refused too.
    EXPECT_EQ(codeOf([&] { nothing.finish(); }), QRTPMessageException::kNoRoom);
    uint8_t small[5] = {};
    // Five bytes leave two after the header, and an int32 needs four.
    QRTPMessage tight(0x07, small, sizeof small);
    EXPECT_EQ(codeOf([&] { tight.writeInt32(1); }), QRTPMessageException::kNoRoom);
}

TEST(QRTPMessage, BodyOver65535BytesThrowsInsteadOfBeingCut) {
    QRTPMessage message(0x45);
    // With its two length bytes this blob makes a body of 65535, the most a two-byte length can
    // state. The header brings the frame to 65538, and one further byte has to be refused.
    const std::vector<uint8_t> bytes(65533, 0x55);
    message.writeBlob(QRTPBlob{bytes.data(), static_cast<uint32_t>(bytes.size())}); // 65535 body bytes
    EXPECT_EQ(message.length(), 65538u);
    EXPECT_EQ(codeOf([&] { message.writeString(""); }), QRTPMessageException::kNoRoom);
    QRTPMessage blob(0x45);
    // Too long even for the blob's own length field: cut to 16 bits, 70000 would be written as
    // 4464.
    const std::vector<uint8_t> huge(70000, 0x55);
    EXPECT_EQ(codeOf([&] {
                  blob.writeBlob(QRTPBlob{huge.data(), static_cast<uint32_t>(huge.size())});
              }),
              QRTPMessageException::kNoRoom);
}

TEST(QRTPMessage, ReaderTakesTheItemsBackInOrder) {
    const uint8_t twenty[20] = {9, 8, 7};
    QRTPMessage writer(0x45);
    writer.writeInt32(42).writeString("ls -l").writeBlob(QRTPBlob{twenty, sizeof twenty});
    const std::vector<uint8_t> frame = frameOf(writer);
    QRTPMessage reader(frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_EQ(reader.type(), 0x45);
    uint32_t number = 0;
    const char* text = nullptr;
    QRTPBlob blob;
    reader.readInt32(&number);
    reader.readString(&text);
    reader.readBlob(&blob);
    EXPECT_EQ(number, 42u);
    EXPECT_STREQ(text, "ls -l");
    ASSERT_EQ(blob.length, 20u);
    EXPECT_EQ(std::memcmp(blob.data, twenty, 20), 0);
    // The three items used up the body, 4 + 6 + 22 = 32 bytes, so a fourth read has nothing left.
    EXPECT_EQ(codeOf([&] { reader.readInt32(&number); }), QRTPMessageException::kPastEnd);
}

struct ReaderCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int constructionCode; // 0: constructs
};

// 0x47 0x00 0x16 with 22 body bytes is a whole 25-byte frame.
std::vector<uint8_t> answerFrame(size_t available, uint8_t type = 0x47) {
    // The header states 22 body bytes whatever the size, so fewer than 25 bytes give a frame cut
    // short. At least 3 are needed for the writes below.
    std::vector<uint8_t> bytes(available, 0);
    bytes[0] = type;
    bytes[1] = 0x00;
    bytes[2] = 0x16;
    // Byte 4 is the low half of the blob's length and exists only from five bytes on.
    if (available > 4)
        bytes[4] = 0x14;
    return bytes;
}

TEST(QRTPMessage, ReaderConstructionEdgeCases) {
    // The bounds are tried from both sides: 25 bytes pass and 24 do not, type 0x50 passes and 0x51
    // does not. Input shorter than the three header bytes, even none, is refused with the same
    // code as a short body.
    const std::vector<ReaderCase> cases = {
        {"whole frame", answerFrame(25), 0},
        {"one byte short", answerFrame(24), QRTPMessageException::kTooShort},
        {"header cut", {0x47, 0x00}, QRTPMessageException::kTooShort},
        {"nothing", {}, QRTPMessageException::kTooShort},
        {"type 0x50", answerFrame(25, 0x50), 0},
        {"type 0x51", answerFrame(25, 0x51), QRTPMessageException::kBadType},
        {"type 0x80", answerFrame(25, 0x80), QRTPMessageException::kBadType},
    };
    for (const ReaderCase& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(
            codeOf([&] { QRTPMessage reader(item.bytes.data(), static_cast<uint32_t>(item.bytes.size())); }),
            item.constructionCode);
    }
}

TEST(QRTPMessage, ReaderOfTheAnswerFrameGivesA20ByteBlob) {
    const std::vector<uint8_t> bytes = answerFrame(25);
    QRTPMessage reader(bytes.data(), 25);
    EXPECT_EQ(reader.type(), 0x47);
    EXPECT_EQ(reader.length(), 25u);
    QRTPBlob blob;
    // Reads 0x0014 as the length, and 2 + 20 bytes use up the body of 22 exactly.
    reader.readBlob(&blob);
    EXPECT_EQ(blob.length, 20u);
}

struct PastEndCase {
    const char* name;
    std::vector<uint8_t> body;
    std::function<void(QRTPMessage&)> read;
};

TEST(QRTPMessage, ItemsRunningPastTheFrameThrow505005) {
    // Each body ends before its item does; the second blob, for example, announces 5 bytes and has
    // 2.
    const std::vector<PastEndCase> cases = {
        {"int32 of three bytes",
         {1, 2, 3},
         [](QRTPMessage& m) {
             uint32_t v;
             m.readInt32(&v);
         }},
        {"blob longer than the rest",
         {0x00, 0x05, 1, 2},
         [](QRTPMessage& m) {
             QRTPBlob b;
             m.readBlob(&b);
         }},
        {"blob length cut",
         {0x00},
         [](QRTPMessage& m) {
             QRTPBlob b;
             m.readBlob(&b);
         }},
        {"string without NUL",
         {'a', 'b'},
         [](QRTPMessage& m) {
             const char* s;
             m.readString(&s);
         }},
        {"string at the end",
         {},
         [](QRTPMessage& m) {
             const char* s;
             m.readString(&s);
         }},
    };
    for (const PastEndCase& item : cases) {
        SCOPED_TRACE(item.name);
        // The header states the body's true size, so construction succeeds and the exception can
        // only come from the read. One length byte is enough for bodies this short.
        std::vector<uint8_t> frame = {0x43, 0x00, static_cast<uint8_t>(item.body.size())};
        frame.insert(frame.end(), item.body.begin(), item.body.end());
        // Exactly the frame's bytes on the heap, so that a read past them is seen by ASan.
        auto exact = std::make_unique<uint8_t[]>(frame.size());
        std::memcpy(exact.get(), frame.data(), frame.size());
        QRTPMessage reader(exact.get(), static_cast<uint32_t>(frame.size()));
        EXPECT_EQ(codeOf([&] { item.read(reader); }), QRTPMessageException::kPastEnd);
    }
}

TEST(QRTPMessage, StringWithoutNulInTheFrameThrowsEvenWhenANulFollowsInMemory) {
    // The frame is 0x43 00 02 'a' 'b'; the NUL after it belongs to the next frame.
    const uint8_t memory[] = {0x43, 0x00, 0x02, 'a', 'b', 0x00, 0x00};
    // The reader gets all 7 bytes, two more than the frame has. The search for the NUL has to stop
    // at the length stated in the header, not at the end of the memory passed in.
    QRTPMessage reader(memory, sizeof memory);
    const char* text = nullptr;
    EXPECT_EQ(codeOf([&] { reader.readString(&text); }), QRTPMessageException::kPastEnd);
}

} // namespace
