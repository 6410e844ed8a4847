/*
 * Checks RecordFramer in both directions. frame turns a channel, type and payload into bytes: a
 * bare record on channel 0, or one wrapped in an envelope that names another channel. For reading,
 * append adds bytes in pieces of any size and next takes out one record, asks for more, or reports
 * malformed input, after which the framer stays in that state. Many tests write with frame and
 * read the result back.
 */
#include "testap/record/RecordFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testap::ApRecord;
using testap::RecordFramer;

namespace {

using Bytes = std::vector<uint8_t>;

// Steps of 7 run through 256 different values before they repeat, so lost, doubled or swapped
// bytes show up in a comparison.
Bytes filled(size_t size, uint8_t first = 0) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(first + i * 7);
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Stops at NeedMore and at Malformed alike, so callers check the number of records to notice a
// stream that broke off.
std::vector<ApRecord> readAll(RecordFramer& framer) {
    std::vector<ApRecord> out;
    ApRecord record;
    while (framer.next(record) == RecordFramer::Status::Record)
        out.push_back(record);
    return out;
}

struct FrameCase {
    const char* name;
    uint16_t channel;
    uint8_t type;
    Bytes payload;
    Bytes expected;
};

class FrameTable : public testing::TestWithParam<FrameCase> {};

// Compares the written bytes with the table first, so that a mistake made the same way in writing
// and reading cannot cancel itself out.
TEST_P(FrameTable, WritesAndReadsBack) {
    const FrameCase& c = GetParam();
    Bytes out;
    ASSERT_TRUE(RecordFramer::frame(c.channel, c.type, c.payload.data(), c.payload.size(), out));
    EXPECT_EQ(out, c.expected);

    RecordFramer framer;
    framer.append(out.data(), out.size());
    ApRecord record;
    ASSERT_EQ(framer.next(record), RecordFramer::Status::Record);
    EXPECT_EQ(record, (ApRecord{c.channel, c.type, c.payload}));
    EXPECT_EQ(framer.buffered(), 0u);
    EXPECT_EQ(framer.next(record), RecordFramer::Status::NeedMore);
}

// A bare record is its type, a length of two bytes with the higher first, and the payload. An
// envelope puts 05, an outer length and the channel in front. In Ack42 the payload is 1 byte, so
// the inner length is 1 and the outer one 6: two bytes of channel, three of inner head and the
// payload.
INSTANTIATE_TEST_SUITE_P(
    Records, FrameTable,
    testing::Values(
        FrameCase{"Pong", 0, 7, {9}, {0x07, 0x00, 0x01, 0x09}},
        FrameCase{"EmptyPing", 0, 9, {}, {0x09, 0x00, 0x00}},
        FrameCase{"EmptyOnChannel3", 3, 9, {}, {0x05, 0x00, 0x05, 0x00, 0x03, 0x09, 0x00, 0x00}},
        FrameCase{"Ack42", 0x8001, 7, {42}, {0x05, 0x00, 0x06, 0x80, 0x01, 0x07, 0x00, 0x01, 0x2A}},
        FrameCase{"AcquireReply",
                  9,
                  0x26,
                  {0x04, 0x0A, 0x01, 0x02, 0x03},
                  {0x05, 0x00, 0x0A, 0x00, 0x09, 0x26, 0x00, 0x05, 0x04, 0x0A, 0x01, 0x02, 0x03}},
        FrameCase{"CloseOnChannel3", 3, 0x29, {0}, {0x05, 0x00, 0x06, 0x00, 0x03, 0x29, 0x00, 0x01, 0x00}}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST(RecordFramer, LimitsPerChannel) {
    struct Case {
        uint16_t channel;
        uint8_t type;
        size_t length;
        bool accepted;
        size_t records;
    };
    // A record may have a length of 16378, and an envelope uses 5 of that, which leaves 16373 on
    // other channels. One byte more is refused for types 9 and 23, but type 2 is split into two
    // records. Empty data still makes one record.
    const Case cases[] = {
        {0, 9, 16378, true, 1}, {0, 9, 16379, false, 0}, {5, 23, 16373, true, 1}, {5, 23, 16374, false, 0},
        {5, 2, 16373, true, 1}, {5, 2, 16374, true, 2},  {0, 2, 16379, true, 2},  {7, 2, 0, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "channel " << c.channel << " type " << int(c.type) << " length " << c.length);
        const Bytes payload = filled(c.length);
        // The marker byte shows that frame appends to out and that a refusal leaves out untouched.
        // Reading back starts after it.
        Bytes out{0xEE};
        EXPECT_EQ(RecordFramer::frame(c.channel, c.type, payload.data(), payload.size(), out), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(out, Bytes{0xEE});
            continue;
        }
        RecordFramer framer;
        framer.append(out.data() + 1, out.size() - 1);
        const std::vector<ApRecord> records = readAll(framer);
        ASSERT_EQ(records.size(), c.records);
        Bytes joined;
        for (const ApRecord& record : records) {
            EXPECT_EQ(record.channel, c.channel);
            EXPECT_EQ(record.type, c.type);
            joined.insert(joined.end(), record.payload.begin(), record.payload.end());
        }
        EXPECT_EQ(joined, payload);
    }
}

TEST(RecordFramer, SplitsLongDataAsTheClientDoes) {
    const Bytes payload = filled(40000, 3);
    Bytes out;
    ASSERT_TRUE(RecordFramer::frame(7, 2, payload.data(), payload.size(), out));
    // 40000 is twice 16373 plus 7254, so there are three records with a head of 8 bytes each. The
    // last has an inner length of 0x1C56 (7254) and an outer one of 0x1C5B, 5 more.
    ASSERT_EQ(out.size(), 40000u + 3 * 8);
    // Second record starts after 8 + 16373 bytes; third after twice that.
    const Bytes heads[] = {{0x05, 0x3F, 0xFA, 0x00, 0x07, 0x02, 0x3F, 0xF5},
                           {0x05, 0x3F, 0xFA, 0x00, 0x07, 0x02, 0x3F, 0xF5},
                           {0x05, 0x1C, 0x5B, 0x00, 0x07, 0x02, 0x1C, 0x56}};
    for (size_t i = 0; i < 3; ++i) {
        const size_t at = i * (8 + 16373);
        EXPECT_EQ(Bytes(out.begin() + at, out.begin() + at + 8), heads[i]) << "record " << i;
    }
}

TEST(RecordFramer, ReadsRecordsArrivingOneByteAtATime) {
    const Bytes stream = concat({{0x09, 0x00, 0x00},
                                 {0x05, 0x00, 0x07, 0x80, 0x01, 0x2A, 0x00, 0x02, 0x00, 0x00},
                                 RecordFramer::frame(ApRecord{3, 2, filled(300)})});
    RecordFramer framer;
    std::vector<ApRecord> records;
    for (uint8_t byte : stream) {
        // next is asked after each byte, so it meets every possible cut and must keep a partial
        // record until the rest has come.
        framer.append(&byte, 1);
        const std::vector<ApRecord> more = readAll(framer);
        records.insert(records.end(), more.begin(), more.end());
    }
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], (ApRecord{0, 9, {}}));
    EXPECT_EQ(records[1], (ApRecord{0x8001, 0x2A, {0, 0}}));
    EXPECT_EQ(records[2], (ApRecord{3, 2, filled(300)}));
}

TEST(RecordFramer, ReadsSeveralRecordsFromOneChunk) {
    const Bytes stream = concat({{0x09, 0x00, 0x00}, {0x09, 0x00, 0x00}, {0x2C, 0x00, 0x00}, {0x09, 0x00}});
    RecordFramer framer;
    framer.append(stream.data(), stream.size());
    const std::vector<ApRecord> records = readAll(framer);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].type, 0x2C);
    // The last record has its type and half of its length; these two bytes stay buffered for a
    // later append.
    EXPECT_EQ(framer.buffered(), 2u);
}

TEST(RecordFramer, RefusesMalformedFraming) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    // The lengths contradict each other or pass a limit. In OuterLargerThanInner the outer length
    // is 7, but an inner length of 1 calls for 6. The records over the limit are refused from
    // their heads, without waiting for payload that is not there.
    const Case cases[] = {
        {"BareOverLimit", {0x02, 0x3F, 0xFB}, "record length 16379 above 16378"},
        {"EnvelopeOverLimit",
         {0x05, 0xFF, 0xFF, 0x00, 0x01, 0x02, 0xFF, 0xFA},
         "record length 65535 above 16378"},
        {"EnvelopeTooShort", {0x05, 0x00, 0x04, 0x00, 0x01}, "envelope length 4 below 5"},
        {"OuterLargerThanInner",
         {0x05, 0x00, 0x07, 0x00, 0x03, 0x09, 0x00, 0x01, 0x00, 0x00},
         "envelope length 7 is not inner length 1 + 5"},
        {"OuterSmallerThanInner",
         {0x05, 0x00, 0x05, 0x00, 0x03, 0x09, 0x00, 0x01, 0x00},
         "envelope length 5 is not inner length 1 + 5"},
        {"InnerOverLimit",
         {0x05, 0x3F, 0xFA, 0x00, 0x03, 0x02, 0x3F, 0xFF},
         "envelope length 16378 is not inner"},
        {"EnvelopeOnChannel0", {0x05, 0x00, 0x05, 0x00, 0x00, 0x09, 0x00, 0x00}, "envelope on channel 0"},
        {"NestedEnvelope", {0x05, 0x00, 0x05, 0x00, 0x03, 0x05, 0x00, 0x00}, "envelope inside an envelope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordFramer framer;
        // The valid record in front shows that reading gets as far as the bad one; the one behind
        // must not be picked up after the error.
        const Bytes stream = concat({{0x09, 0x00, 0x00}, c.bytes, {0x09, 0x00, 0x00}});
        framer.append(stream.data(), stream.size());
        ApRecord record;
        EXPECT_EQ(framer.next(record), RecordFramer::Status::Record);
        EXPECT_EQ(framer.next(record), RecordFramer::Status::Malformed);
        // Compares the beginning of the message, since some cases give just its first part.
        EXPECT_EQ(framer.error().rfind(c.error, 0), 0u) << framer.error();
        // Once out of step the stream stays refused.
        EXPECT_EQ(framer.next(record), RecordFramer::Status::Malformed);
    }
}

TEST(RecordFramer, WaitsForTheEnvelopeHeadBeforeJudgingIt) {
    RecordFramer framer;
    // Seven bytes end in the middle of the inner length. Judged now, it could not be matched with
    // the outer length 6; the next byte makes it 1, and 1 + 5 fits.
    const Bytes partial{0x05, 0x00, 0x06, 0x00, 0x03, 0x09, 0x00};
    framer.append(partial.data(), partial.size());
    ApRecord record;
    EXPECT_EQ(framer.next(record), RecordFramer::Status::NeedMore);
    const Bytes rest{0x01, 0x00};
    framer.append(rest.data(), rest.size());
    ASSERT_EQ(framer.next(record), RecordFramer::Status::Record);
    EXPECT_EQ(record, (ApRecord{3, 9, {0}}));
}

} // namespace
