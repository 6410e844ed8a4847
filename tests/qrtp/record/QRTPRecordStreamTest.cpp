/*
 * Drives QRTPRecordStream over a ScriptedIO that plays back prepared read and write results and
 * keeps what was written. On channel 0 a record is a type byte, a two-byte length and the payload;
 * on other channels an envelope of type 5 with its own length and the channel goes in front. The
 * write tests compare the bytes of each write call, and the read tests compare result, type,
 * channel and payload. A read result of 0 or more is a payload length, while the negative codes
 * stand for nothing yet, end of stream and I/O error. Broken lengths and cut-off records come as
 * an Ezo, whose code and details are checked.
 */
#include "qrtp/record/QRTPRecordStream.h"
#include "qrtp/record/QRTPRecordTypes.h"

#include "base/ezo/Ezo.h"
#include "fixtures/fakes/ScriptedIO.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Details = std::map<std::string, std::string>;

constexpr int readCapacity = 16378; // the engine's read buffer

// Copies the details into a map, so a test can compare the complete set at once, and an extra or
// missing entry fails it. The iterator returns null after the last pair.
Details detailsOf(const Ezo& e) {
    Details out;
    SlimStringMapper::Iterator it = e.getDetails().begin();
    while (const SlimStringMapper::Pair* pair = it.next())
        out[std::string(pair->key.getData(), static_cast<size_t>(pair->key.getLength()))] =
            std::string(pair->value.getData(), static_cast<size_t>(pair->value.getLength()));
    return out;
}

// The i / 251 term keeps the bytes from repeating every 256: index 0 gives 0 and index 256 gives
// 1. A piece taken from the wrong offset therefore shows up in a comparison.
Bytes pattern(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

// The range must lie inside b, as nothing here checks it.
Bytes slice(const Bytes& b, size_t from, size_t count) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// What one read call gave.
struct Read {
    int result = 0;
    // Type and channel start with values that differ from 0, so a test that expects 0 after an end
    // or error proves that the read call set them.
    uint8_t type = 0xEE;
    uint16_t channel = 0xEEEE;
    Bytes payload;
};

Read readOne(QRTPRecordStream& stream, int capacity = readCapacity) {
    Read r;
    Bytes buffer(static_cast<size_t>(capacity));
    r.result = stream.readQRTPRecord(buffer.data(), capacity, r.type, r.channel);
    // An empty record and a negative result both leave payload empty, so the tests look at result
    // to tell them apart.
    if (r.result > 0)
        r.payload = slice(buffer, 0, static_cast<size_t>(r.result));
    return r;
}

// Runs f, which must throw an Ezo, and returns it.
template <typename F> Ezo thrownBy(F f) {
    try {
        f();
    } catch (const Ezo& e) {
        return e;
    }
    // Records the failure without stopping the test; the default Ezo only gives the caller
    // something to go on with.
    ADD_FAILURE() << "no Ezo thrown";
    return Ezo();
}

// ---------------------------------------------------------------- writing

struct WriteCase {
    const char* name;
    uint8_t type;
    uint16_t channel;
    Bytes payload;
    Bytes wire;
};

// The envelope length counts the channel, the inner header and the payload, so it is the inner
// length plus 5. For closeOnChannel3 that is 1 + 5 = 6, and the whole record takes 9 bytes.
// Channel 0 has no envelope, which leaves an empty record at 3 bytes.
const std::vector<WriteCase> singleRecords = {
    {"pingOnChannel0", QRTP_RECORD_PING, 0, {}, {0x09, 0x00, 0x00}},
    {"emptyOnChannel3", QRTP_RECORD_PING, 3, {}, {0x05, 0x00, 0x05, 0x00, 0x03, 0x09, 0x00, 0x00}},
    {"emptyLogoff", QRTP_RECORD_LOGOFF, 0, {}, {0x2C, 0x00, 0x00}},
    {"pong", QRTP_RECORD_ACK, 0, {0x09}, {0x07, 0x00, 0x01, 0x09}},
    {"closeOnChannel3", QRTP_RECORD_CLOSE, 3, {0x00}, {0x05, 0x00, 0x06, 0x00, 0x03, 0x29, 0x00, 0x01, 0x00}},
    {"connectOn8001",
     QRTP_RECORD_CONNECT,
     0x8001,
     {0x00, 0x00},
     {0x05, 0x00, 0x07, 0x80, 0x01, 0x2A, 0x00, 0x02, 0x00, 0x00}},
    {"acquireReplyOn9",
     QRTP_RECORD_ACQUIRE_IP_REPLY,
     9,
     {0x04, 0x0A, 0x01, 0x02, 0x03},
     {0x05, 0x00, 0x0A, 0x00, 0x09, 0x26, 0x00, 0x05, 0x04, 0x0A, 0x01, 0x02, 0x03}},
    {"channelFFFF", QRTP_RECORD_DATA, 0xFFFF, {0xAB}, {0x05, 0x00, 0x06, 0xFF, 0xFF, 0x02, 0x00, 0x01, 0xAB}},
};

TEST(QRTPRecordStreamTest, FramesOneRecordInOneWrite) {
    for (const WriteCase& c : singleRecords) {
        SCOPED_TRACE(c.name);
        ScriptedIO io;
        QRTPRecordStream stream(&io);
        // The return value counts payload bytes and leaves out the framing: closeOnChannel3
        // returns 1 although 9 bytes are written.
        EXPECT_EQ(
            stream.writeQRTPRecord(c.payload.data(), static_cast<int>(c.payload.size()), c.type, c.channel),
            static_cast<int>(c.payload.size()));
        // Header and payload must go out in a single write call, since each call is a separate
        // element here.
        EXPECT_EQ(io.writes(), std::vector<Bytes>{c.wire});
    }
}

// The 40000 bytes are split into 16373 + 16373 + 7254. Each part is a full record with its own
// envelope: 0x3FF5 is 16373 and 0x3FFA is 5 more, and the last part has 0x1C56, which is 7254,
// inside 0x1C5B.
TEST(QRTPRecordStreamTest, SplitsLongDataIntoEnvelopesOfAtMost16373) {
    const Bytes payload = pattern(40000);
    ScriptedIO io;
    QRTPRecordStream stream(&io);
    EXPECT_EQ(stream.writeQRTPRecord(payload.data(), 40000, QRTP_RECORD_DATA, 7), 40000);

    const std::vector<Bytes> writes = io.writes();
    // The loop below indexes three writes, so a different count has to stop the test here.
    ASSERT_EQ(writes.size(), 3u);
    const Bytes heads[3] = {{0x05, 0x3F, 0xFA, 0x00, 0x07, 0x02, 0x3F, 0xF5},
                            {0x05, 0x3F, 0xFA, 0x00, 0x07, 0x02, 0x3F, 0xF5},
                            {0x05, 0x1C, 0x5B, 0x00, 0x07, 0x02, 0x1C, 0x56}};
    const size_t sizes[3] = {16373, 16373, 7254};
    size_t offset = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(writes[i].size(), 8 + sizes[i]);
        EXPECT_EQ(slice(writes[i], 0, 8), heads[i]);
        EXPECT_EQ(slice(writes[i], 8, sizes[i]), slice(payload, offset, sizes[i]));
        offset += sizes[i];
    }
}

// Without an envelope a record carries up to 16378 bytes, and with one up to 16373. One byte more
// starts a second record of length 1, while an exact multiple such as 32746 leaves no empty record
// at the end.
TEST(QRTPRecordStreamTest, RecordCountAtTheLimits) {
    struct Case {
        uint16_t channel;
        size_t length;
        std::vector<size_t> records;
    };
    const std::vector<Case> cases = {
        {5, 16373, {16373}},    {5, 16374, {16373, 1}},     {0, 16378, {16378}},
        {0, 16379, {16378, 1}}, {5, 32746, {16373, 16373}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << " length " << c.length);
        const Bytes payload = pattern(c.length);
        ScriptedIO io;
        QRTPRecordStream stream(&io);
        EXPECT_EQ(
            stream.writeQRTPRecord(payload.data(), static_cast<int>(c.length), QRTP_RECORD_DATA, c.channel),
            static_cast<int>(c.length));
        std::vector<Bytes> expected;
        size_t offset = 0;
        for (size_t n : c.records) {
            expected.push_back(qrtpRecordBytes(QRTP_RECORD_DATA, c.channel, slice(payload, offset, n)));
            offset += n;
        }
        EXPECT_EQ(io.writes(), expected);
    }
}

// Only DATA continues: any other type longer than one record is refused before a byte goes out, and
// so is the envelope type as a payload type, whatever its length.
TEST(QRTPRecordStreamTest, RefusesOverlongNonDataPayload) {
    struct Case {
        uint8_t type;
        uint16_t channel;
        int length;
    };
    // The first and third cases are one byte over the limits of 16373 with an envelope and 16378
    // without. The two envelope-type cases are short, even empty, and are refused for their type
    // alone.
    for (const Case& c : {Case{QRTP_RECORD_RESPONSE, 3, 16374}, Case{QRTP_RECORD_SYNC_REQUEST, 3, 40000},
                          Case{QRTP_RECORD_SSO_RESPONSE, 0, 16379}, Case{QRTP_RECORD_CHANNEL, 0, 5},
                          Case{QRTP_RECORD_CHANNEL, 3, 0}}) {
        SCOPED_TRACE(c.length);
        const Bytes payload = pattern(static_cast<size_t>(c.length));
        ScriptedIO io;
        QRTPRecordStream stream(&io);
        const Ezo e = thrownBy([&] { stream.writeQRTPRecord(payload.data(), c.length, c.type, c.channel); });
        EXPECT_EQ(e.getCode(), 1032001u);
        EXPECT_EQ(detailsOf(e), (Details{{"func", "writeQRTPRecord"},
                                         {"type", std::to_string(c.type)},
                                         {"len", std::to_string(c.length)}}));
        // The refusal comes before any output, so the other side is not left with the beginning of
        // a record that will not be finished.
        EXPECT_TRUE(io.writes().empty());
    }
    // At the limit a non-DATA payload is one record.
    const Bytes payload = pattern(16373);
    ScriptedIO io;
    QRTPRecordStream stream(&io);
    EXPECT_EQ(stream.writeQRTPRecord(payload.data(), 16373, QRTP_RECORD_SYNC_REQUEST, 3), 16373);
    EXPECT_EQ(io.writes().size(), 1u);
}

TEST(QRTPRecordStreamTest, NegativeLengthIsRefused) {
    ScriptedIO io;
    QRTPRecordStream stream(&io);
    // The null pointer goes with a length that must be refused before the payload is needed.
    const Ezo e = thrownBy([&] { stream.writeQRTPRecord(nullptr, -1, QRTP_RECORD_DATA, 1); });
    EXPECT_EQ(e.getCode(), 1032001u);
    EXPECT_EQ(detailsOf(e)["len"], "-1");
    EXPECT_TRUE(io.writes().empty());
}

TEST(QRTPRecordStreamTest, FailedOrShortWriteReturnsMinusOne) {
    struct Case {
        const char* name;
        int payloadLength;
        // Each value is what one write call claims to have written. A value below the framed size
        // counts as a failure, because the stream does not send the rest.
        std::vector<int> writeResults; // for the writes in turn; the rest succeed
        size_t expectedWrites;
    };
    // A full first part is 8 + 16373 = 16381 bytes, so that result lets the splitting go on. In
    // the last case the third part is 8 + 7254 = 7262 bytes, and 100 is too few.
    const std::vector<Case> cases = {
        {"error", 10, {-1}, 1},
        {"zero", 10, {0}, 1},
        {"short", 10, {12}, 1}, // the framed record is 13 bytes
        {"continuationFails", 40000, {16381, -1}, 2},
        {"continuationShort", 40000, {16381, 16381, 100}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedIO io;
        for (int r : c.writeResults)
            io.writeResult(r);
        QRTPRecordStream stream(&io);
        const Bytes payload = pattern(static_cast<size_t>(c.payloadLength));
        // Channel 1 adds an envelope, so the ten payload bytes go out as 18, and a result of 12 is
        // short. The call returns IO_ERROR even when earlier parts went out in full, so the caller
        // does not learn how much arrived.
        EXPECT_EQ(stream.writeQRTPRecord(payload.data(), c.payloadLength, QRTP_RECORD_DATA, 1),
                  QRTPRecordStream::IO_ERROR);
        // After a failed part no further part is tried.
        EXPECT_EQ(io.writes().size(), c.expectedWrites);
    }
}

// An Ezo from the I/O layer in a continuation record says so.
TEST(QRTPRecordStreamTest, EzoFromContinuationIsMarkedRecursive) {
    // Lets the first write through and throws on the second. A payload of 20000 bytes makes two
    // records, 16373 and 3627, so the throw falls in the continuation.
    class ThrowingIO : public ScriptedIO {
    public:
        int write(const uint8_t* data, int length) override {
            if (++calls == 2)
                throw Ezo(5030001);
            return ScriptedIO::write(data, length);
        }
        int calls = 0;
    };
    ThrowingIO io;
    QRTPRecordStream stream(&io);
    const Bytes payload = pattern(20000);
    const Ezo e = thrownBy([&] { stream.writeQRTPRecord(payload.data(), 20000, QRTP_RECORD_DATA, 4); });
    EXPECT_EQ(e.getCode(), 5030001u);
    // The length is that of the whole call, 20000, and not the 3627 bytes of the part that failed.
    // The recursive entry is what tells a continuation from a first record.
    EXPECT_EQ(detailsOf(e),
              (Details{{"func", "writeQRTPRecord"}, {"type", "2"}, {"len", "20000"}, {"recursive", "true"}}));
}

// ---------------------------------------------------------------- reading

struct ReadCase {
    const char* name;
    Bytes wire;
    uint8_t type;
    uint16_t channel;
    Bytes payload;
};

// Holds records with and without an envelope and with and without a payload. In ack42 the envelope
// length 6 covers two channel bytes, three header bytes and one payload byte.
const std::vector<ReadCase> records = {
    {"emptyOnChannel3", {0x05, 0x00, 0x05, 0x00, 0x03, 0x09, 0x00, 0x00}, 9, 3, {}},
    {"emptyOnChannel0", {0x09, 0x00, 0x00}, 9, 0, {}},
    {"pong", {0x07, 0x00, 0x01, 0x09}, 7, 0, {0x09}},
    {"ack42", {0x05, 0x00, 0x06, 0x80, 0x01, 0x07, 0x00, 0x01, 0x2A}, 7, 0x8001, {0x2A}},
    {"acquireReply",
     {0x05, 0x00, 0x0A, 0x00, 0x09, 0x26, 0x00, 0x05, 0x04, 0x0A, 0x01, 0x02, 0x03},
     0x26,
     9,
     {0x04, 0x0A, 0x01, 0x02, 0x03}},
    {"cookiesOnChannel0", {0x2B, 0x00, 0x04, 'a', 0, 'b', 0}, 43, 0, {'a', 0, 'b', 0}},
};

TEST(QRTPRecordStreamTest, ReadsRecordsThenEndOfStream) {
    for (const ReadCase& c : records) {
        SCOPED_TRACE(c.name);
        ScriptedIO io;
        io.bytes(c.wire);
        QRTPRecordStream stream(&io);
        const Read r = readOne(stream);
        EXPECT_EQ(r.result, static_cast<int>(c.payload.size()));
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.channel, c.channel);
        EXPECT_EQ(r.payload, c.payload);

        // With the script used up, the next read falls on a record boundary and reports the end.
        // Type and channel must be set to 0 rather than keep their old values.
        const Read end = readOne(stream);
        EXPECT_EQ(end.result, QRTPRecordStream::END_OF_STREAM);
        EXPECT_EQ(end.type, 0);
        EXPECT_EQ(end.channel, 0);
    }
}

// Empty records are ordinary records: reading goes on after them.
TEST(QRTPRecordStreamTest, EmptyRecordsInAStream) {
    ScriptedIO io;
    Bytes wire;
    for (const ReadCase& c : records)
        wire.insert(wire.end(), c.wire.begin(), c.wire.end());
    io.bytes(wire);
    // One stream reads all the records in turn, so a read that took a byte too many or too few
    // would spoil the records after it.
    QRTPRecordStream stream(&io);
    for (const ReadCase& c : records) {
        SCOPED_TRACE(c.name);
        const Read r = readOne(stream);
        EXPECT_EQ(r.result, static_cast<int>(c.payload.size()));
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.channel, c.channel);
        EXPECT_EQ(r.payload, c.payload);
    }
    // The end has a code of its own, because 0 is already the result of an empty record.
    EXPECT_EQ(readOne(stream).result, QRTPRecordStream::END_OF_STREAM);
}

// -2 inside a record (header, envelope or payload) is waited out; only at a record boundary does
// it come back as "nothing yet".
TEST(QRTPRecordStreamTest, RecordArrivingOneByteAtATime) {
    for (const ReadCase& c : records) {
        SCOPED_TRACE(c.name);
        ScriptedIO io;
        io.trickle(c.wire);
        QRTPRecordStream stream(&io);
        const Read r = readOne(stream);
        EXPECT_EQ(r.result, static_cast<int>(c.payload.size()));
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.channel, c.channel);
        EXPECT_EQ(r.payload, c.payload);
        // The script gives a -2 after each byte, and the one after the last byte is not yet
        // consumed. A record of 4 bytes therefore takes 4 + 3 = 7 read calls, which also shows
        // that the stream does not read ahead.
        EXPECT_EQ(io.readCalls(), 2 * static_cast<int>(c.wire.size()) - 1);
        // The -2 after the last byte falls on the next record's boundary.
        EXPECT_EQ(readOne(stream).result, QRTPRecordStream::NOTHING_YET);
        EXPECT_EQ(readOne(stream).result, QRTPRecordStream::END_OF_STREAM);
    }
}

TEST(QRTPRecordStreamTest, NothingYetAtARecordBoundary) {
    ScriptedIO io;
    // Each -2 here stands before the first byte of a record, so each one ends a call of its own
    // and no bytes are lost by returning.
    io.result(-2).bytes({0x07, 0x00, 0x01, 0x09}).result(-2).result(-2).bytes({0x09, 0x00, 0x00});
    QRTPRecordStream stream(&io);
    const Read first = readOne(stream);
    EXPECT_EQ(first.result, QRTPRecordStream::NOTHING_YET);
    EXPECT_EQ(first.type, 0);
    EXPECT_EQ(first.channel, 0);
    EXPECT_EQ(readOne(stream).payload, Bytes{0x09});
    EXPECT_EQ(readOne(stream).result, QRTPRecordStream::NOTHING_YET);
    EXPECT_EQ(readOne(stream).result, QRTPRecordStream::NOTHING_YET);
    const Read ping = readOne(stream);
    EXPECT_EQ(ping.result, 0);
    EXPECT_EQ(ping.type, QRTP_RECORD_PING);
}

// The header of an envelope is already consumed when its second part is late: the read must go on
// rather than hand the envelope to the next call as a header.
TEST(QRTPRecordStreamTest, NothingYetBetweenHeaderAndEnvelopeIsWaitedOut) {
    ScriptedIO io;
    // The first -2 comes after the three header bytes and the second one before the payload byte.
    // One read call has to get through both and return the whole record.
    io.bytes({0x05, 0x00, 0x06}).result(-2).bytes({0x00, 0x03, 0x29, 0x00, 0x01}).result(-2).bytes({0x00});
    QRTPRecordStream stream(&io);
    const Read r = readOne(stream);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.type, QRTP_RECORD_CLOSE);
    EXPECT_EQ(r.channel, 3);
    EXPECT_EQ(r.payload, Bytes{0x00});
}

// The bad result comes only after a complete record. That record must be delivered first, and the
// next call reports the end or the error.
TEST(QRTPRecordStreamTest, EndAndErrorBetweenRecords) {
    struct Case {
        const char* name;
        int ioResult;
        int expected;
    };
    const std::vector<Case> cases = {
        {"closed", 0, QRTPRecordStream::END_OF_STREAM},
        {"error", -1, QRTPRecordStream::IO_ERROR},
        // Outside the I/O contract; never mistaken for the end of the stream.
        {"unknownNegative", -3, QRTPRecordStream::IO_ERROR},
        {"largeNegative", -10054, QRTPRecordStream::IO_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedIO io;
        io.bytes({0x07, 0x00, 0x01, 0x09}).result(c.ioResult);
        QRTPRecordStream stream(&io);
        EXPECT_EQ(readOne(stream).result, 1);
        const Read r = readOne(stream);
        EXPECT_EQ(r.result, c.expected);
        EXPECT_EQ(r.type, 0);
        EXPECT_EQ(r.channel, 0);
    }
}

TEST(QRTPRecordStreamTest, ErrorInsideHeaderOrEnvelopeIsAnIoError) {
    // The error arrives after 1, 3 and 5 bytes, all before the payload begins. It gives a return
    // code here, whereas a closed connection at such a place throws, as does an error inside the
    // payload.
    for (const Bytes& before : {Bytes{0x07}, Bytes{0x05, 0x00, 0x06}, Bytes{0x05, 0x00, 0x06, 0x00, 0x03}}) {
        SCOPED_TRACE(before.size());
        ScriptedIO io;
        io.bytes(before).result(-1);
        QRTPRecordStream stream(&io);
        EXPECT_EQ(readOne(stream).result, QRTPRecordStream::IO_ERROR);
    }
}

// A connection that ends inside a record cut it short: Ezo 5030037 with the bytes read of the part
// that was cut (the payload, or header and envelope together).
TEST(QRTPRecordStreamTest, ConnectionEndingInsideARecord) {
    struct Case {
        const char* name;
        Bytes wire;
        int end; // what the I/O layer returns after the bytes
        Details details;
    };
    // The header promises 0x64, which is 100 payload bytes, and ten follow. With the envelope the
    // outer length is 0x69, which is 105.
    Bytes tenOf100 = {0x02, 0x00, 0x64};
    const Bytes ten = pattern(10);
    tenOf100.insert(tenOf100.end(), ten.begin(), ten.end());
    Bytes tenOf100OnChannel = {0x05, 0x00, 0x69, 0x00, 0x07, 0x02, 0x00, 0x64};
    tenOf100OnChannel.insert(tenOf100OnChannel.end(), ten.begin(), ten.end());
    const std::string buffLen = std::to_string(readCapacity);
    // The totRead entry starts from 0 at the payload, so ten bytes give 10 with or without an
    // envelope. In the envelope case it is 3 header bytes plus 2 more, which makes 5. Type and
    // recLen are absent when the header itself was cut, because they are not known yet.
    const std::vector<Case> cases = {
        {"closedInPayload",
         tenOf100,
         0,
         {{"totRead", "10"},
          {"func", "readQRTPRecord"},
          {"type", "2"},
          {"recLen", "100"},
          {"buffLen", buffLen}}},
        {"failedInPayload",
         tenOf100,
         -1,
         {{"totRead", "10"},
          {"func", "readQRTPRecord"},
          {"type", "2"},
          {"recLen", "100"},
          {"buffLen", buffLen}}},
        {"closedInChannelPayload",
         tenOf100OnChannel,
         0,
         {{"totRead", "10"},
          {"func", "readQRTPRecord"},
          {"type", "2"},
          {"recLen", "100"},
          {"buffLen", buffLen}}},
        {"closedBeforePayload",
         {0x02, 0x00, 0x64},
         0,
         {{"totRead", "0"},
          {"func", "readQRTPRecord"},
          {"type", "2"},
          {"recLen", "100"},
          {"buffLen", buffLen}}},
        {"closedInHeader",
         {0x02, 0x00},
         0,
         {{"totRead", "2"}, {"func", "readQRTPRecord"}, {"buffLen", buffLen}}},
        {"closedInEnvelope",
         {0x05, 0x00, 0x69, 0x00, 0x07},
         0,
         {{"totRead", "5"},
          {"func", "readQRTPRecord"},
          {"type", "5"},
          {"recLen", "105"},
          {"buffLen", buffLen}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedIO io;
        io.bytes(c.wire).result(c.end);
        QRTPRecordStream stream(&io);
        const Ezo e = thrownBy([&] { readOne(stream); });
        EXPECT_EQ(e.getCode(), 5030037u);
        EXPECT_EQ(detailsOf(e), c.details);
    }
}

// Lengths are refused with 1032001 and the details name the length that failed: the envelope's own
// type 5 and length, or the type and length of the record inside it.
TEST(QRTPRecordStreamTest, MalformedLengthsAreRefused) {
    struct Case {
        const char* name;
        Bytes wire;
        int capacity;
        Details details;
    };
    // In innerOverCapacity the envelope length 10 fits the buffer of 10, but the inner 11 does
    // not. An inner length of 1 needs an envelope length of 6, so both 5 and 8 are refused. In
    // envelopeShorterThan5 the wire has just seven bytes, so the refusal must not wait for the
    // eighth. A capacity of 2 cannot hold a header, so no type or record length is reported.
    const std::vector<Case> cases = {
        {"headerOver16378",
         {0x02, 0x4E, 0x20},
         16378,
         {{"func", "readQRTPRecord"}, {"type", "2"}, {"recLen", "20000"}, {"buffLen", "16378"}}},
        {"headerOverSmallBuffer",
         {0x07, 0x00, 0x0B},
         10,
         {{"func", "readQRTPRecord"}, {"type", "7"}, {"recLen", "11"}, {"buffLen", "10"}}},
        {"envelopeOverCapacity",
         {0x05, 0x4E, 0x25, 0x00, 0x01, 0x02, 0x4E, 0x20},
         16378,
         {{"func", "readQRTPRecord"}, {"type", "5"}, {"recLen", "20005"}, {"buffLen", "16378"}}},
        {"innerOverCapacity",
         {0x05, 0x00, 0x0A, 0x00, 0x01, 0x02, 0x00, 0x0B},
         10,
         {{"func", "readQRTPRecord"}, {"type", "2"}, {"recLen", "11"}, {"buffLen", "10"}}},
        {"envelopeShorterThan5",
         {0x05, 0x00, 0x04, 0x00, 0x01, 0x09, 0x00},
         16378,
         {{"func", "readQRTPRecord"}, {"type", "5"}, {"recLen", "4"}, {"buffLen", "16378"}}},
        {"outerBelowInnerPlus5",
         {0x05, 0x00, 0x05, 0x00, 0x03, 0x02, 0x00, 0x01, 0xAA},
         16378,
         {{"func", "readQRTPRecord"}, {"type", "2"}, {"recLen", "1"}, {"buffLen", "16378"}}},
        {"outerAboveInnerPlus5",
         {0x05, 0x00, 0x08, 0x00, 0x03, 0x02, 0x00, 0x01, 0xAA, 0xBB, 0xCC},
         16378,
         {{"func", "readQRTPRecord"}, {"type", "2"}, {"recLen", "1"}, {"buffLen", "16378"}}},
        {"capacityBelow3",
         {0x09, 0x00, 0x00},
         2,
         {{"buffer", "2"}, {"func", "readQRTPRecord"}, {"buffLen", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedIO io;
        io.bytes(c.wire);
        QRTPRecordStream stream(&io);
        const Ezo e = thrownBy([&] { readOne(stream, c.capacity); });
        EXPECT_EQ(e.getCode(), 1032001u);
        EXPECT_EQ(detailsOf(e), c.details);
    }
}

// A payload that exactly fills the caller's buffer is fine.
TEST(QRTPRecordStreamTest, PayloadFillingTheBuffer) {
    // 16378 bytes fit without an envelope, so the buffer is filled to its last byte, and the limit
    // itself must not be refused.
    const Bytes payload = pattern(16378);
    ScriptedIO io;
    io.bytes(qrtpRecordBytes(QRTP_RECORD_DATA, 0, payload));
    QRTPRecordStream stream(&io);
    const Read r = readOne(stream, 16378);
    EXPECT_EQ(r.result, 16378);
    EXPECT_EQ(r.payload, payload);
}

// Feeds the bytes from one stream into another, so both directions must agree on the framing. It
// covers a split payload and empty records with and without an envelope.
TEST(QRTPRecordStreamTest, WrittenRecordsReadBack) {
    ScriptedIO out;
    QRTPRecordStream writer(&out);
    const Bytes data = pattern(40000);
    ASSERT_EQ(writer.writeQRTPRecord(data.data(), 40000, QRTP_RECORD_DATA, 7), 40000);
    // A null payload is allowed when the length is 0.
    ASSERT_EQ(writer.writeQRTPRecord(nullptr, 0, QRTP_RECORD_PING, 0), 0);
    ASSERT_EQ(writer.writeQRTPRecord(nullptr, 0, QRTP_RECORD_KEEP_ALIVE, 0x7FFF), 0);

    ScriptedIO in;
    in.bytes(out.writtenBytes());
    QRTPRecordStream reader(&in);
    Bytes joined;
    // The reader does not join continuation records: the 40000 bytes come back as three DATA
    // records, and the caller has to put them together in order.
    for (int i = 0; i < 3; ++i) {
        const Read r = readOne(reader);
        EXPECT_EQ(r.type, QRTP_RECORD_DATA);
        EXPECT_EQ(r.channel, 7);
        joined.insert(joined.end(), r.payload.begin(), r.payload.end());
    }
    EXPECT_EQ(joined, data);
    const Read ping = readOne(reader);
    EXPECT_EQ(ping.result, 0);
    EXPECT_EQ(ping.type, QRTP_RECORD_PING);
    EXPECT_EQ(ping.channel, 0);
    // This record follows one without an envelope, so the channel 0x7FFF must come from its own
    // envelope.
    const Read keepAlive = readOne(reader);
    EXPECT_EQ(keepAlive.result, 0);
    EXPECT_EQ(keepAlive.type, QRTP_RECORD_KEEP_ALIVE);
    EXPECT_EQ(keepAlive.channel, 0x7FFF);
    EXPECT_EQ(readOne(reader).result, QRTPRecordStream::END_OF_STREAM);
}

// The engine reads on its own thread, blocked until the Access Point sends; another thread writes
// meanwhile.
TEST(QRTPRecordStreamTest, BlockingReaderOnAnotherThread) {
    ScriptedIO io;
    // Makes a read wait for more bytes instead of reporting the end when the script is empty, so
    // the reader can start before there is anything to read.
    io.setBlocking(true);
    // Filled by the reader thread and looked at here only after join(), so it needs no lock.
    std::vector<Read> got;
    std::thread reader([&] {
        QRTPRecordStream stream(&io);
        for (;;) {
            got.push_back(readOne(stream));
            // Each negative result ends the thread, while an empty record with result 0 keeps it
            // reading.
            if (got.back().result < 0)
                return;
        }
    });
    // Reading and writing use separate stream objects that share the same ScriptedIO.
    QRTPRecordStream writer(&io);
    EXPECT_EQ(writer.writeQRTPRecord(nullptr, 0, QRTP_RECORD_PING, 0), 0);
    ASSERT_TRUE(io.waitForWrites(1, std::chrono::seconds(10)));
    // The payload byte of this record comes in a second call, so the reader may have to wait in
    // the middle of a record and still return it whole.
    io.bytes({0x07, 0x00, 0x01});
    io.bytes({0x09});
    io.bytes(qrtpRecordBytes(QRTP_RECORD_CLOSE, 3, {0x00}));
    // Ends the input. Without it the reader would stay blocked and join() would not return.
    io.finish();
    reader.join();

    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].type, QRTP_RECORD_ACK);
    EXPECT_EQ(got[0].payload, Bytes{0x09});
    EXPECT_EQ(got[1].type, QRTP_RECORD_CLOSE);
    EXPECT_EQ(got[1].channel, 3);
    EXPECT_EQ(got[2].result, QRTPRecordStream::END_OF_STREAM);
    // The ping from this thread is the single write, so reading records sent nothing by itself.
    EXPECT_EQ(io.writes(), std::vector<Bytes>{Bytes({0x09, 0x00, 0x00})});
}

} // namespace
