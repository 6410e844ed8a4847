// The framer that takes records out of the bytes received so far, against the record stream's
// reader on the same bytes.
#include "qrtp/record/QRTPRecordFramer.h"

#include "base/ezo/Ezo.h"
#include "fixtures/fakes/ScriptedIO.h"
#include "qrtp/record/QRTPRecordStream.h"
#include "qrtp/record/QRTPRecordTypes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Holds its own copy of the payload, so records can be compared after the framer has taken in more
// bytes or is gone.
struct Got {
    uint8_t type;
    uint16_t channel;
    Bytes payload;
    bool operator==(const Got& other) const {
        return type == other.type && channel == other.channel && payload == other.payload;
    }
};

// Feeds wire in pieces of step bytes and collects every record handed out after each piece.
std::vector<Got> frameInPieces(const Bytes& wire, size_t step, int capacity = QRTPRecordStream::MAX_PAYLOAD) {
    QRTPRecordFramer framer(capacity);
    std::vector<Got> got;
    for (size_t at = 0; at < wire.size(); at += step) {
        // The last piece may be shorter than step: 10 bytes in steps of 4 arrive as 4, 4 and 2.
        framer.append(wire.data() + at, static_cast<int>(std::min(step, wire.size() - at)));
        QRTPRecordFramer::Record record;
        // One piece can complete several records, so the framer is emptied before the next piece
        // goes in. If a piece completes none, the loop body does not run.
        while (framer.next(record))
            got.push_back(
                {record.type, record.channel, Bytes(record.payload, record.payload + record.length)});
    }
    // Throws when the wire stopped inside a record, which is how the cut-off cases below get their
    // code.
    framer.checkEnd();
    return got;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(QRTPRecordFramer, RecordsComeOutWhateverTheirPieces) {
    // A record on a channel other than 0 spends five bytes of the 16378 on its envelope, so 16373
    // is the longest payload it can carry.
    const Bytes big(16373, 0x5A);
    const Bytes wire =
        joined({qrtpRecordBytes(QRTP_RECORD_PING, 0, {}), qrtpRecordBytes(QRTP_RECORD_DATA, 3, {1, 2}),
                qrtpRecordBytes(QRTP_RECORD_PING, 7, {}), qrtpRecordBytes(QRTP_RECORD_DATA, 9, big),
                qrtpRecordBytes(QRTP_RECORD_ACK, 0, {9})});
    const std::vector<Got> expected = {{QRTP_RECORD_PING, 0, {}},
                                       {QRTP_RECORD_DATA, 3, {1, 2}},
                                       {QRTP_RECORD_PING, 7, {}},
                                       {QRTP_RECORD_DATA, 9, big},
                                       {QRTP_RECORD_ACK, 0, {9}}};
    // A step of 1 splits the headers at each possible place, 8 is the size of envelope and inner
    // header together, and the last step delivers the whole wire at once.
    for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{8}, size_t{4096}, wire.size()}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(frameInPieces(wire, step), expected);
    }
}

// Lengths that break the rules give 1032001, and a wire that stops inside a record gives 5030037.
// Both the framer and the stream reader must give the same code.
TEST(QRTPRecordFramer, FaultsFailAsTheReaderFails) {
    struct Case {
        const char* name;
        Bytes wire;
        uint32_t code;
    };
    // In the first case 0x4E20 is 20000, above the capacity of 16378. In the fourth, the envelope
    // length 0x3FFF is 16383 and the inner length 0x3FFA is 16378, so the two agree and it is the
    // envelope that exceeds the capacity.
    const Case cases[] = {
        {"bare length over the capacity", {QRTP_RECORD_DATA, 0x4E, 0x20}, 1032001},
        {"envelope shorter than 5", {5, 0, 4, 0, 1, 2, 0, 0}, 1032001},
        {"outer length not inner + 5", {5, 0, 7, 0, 1, 2, 0, 1, 9, 9}, 1032001},
        {"inner length over the capacity", {5, 0x3F, 0xFF, 0, 1, 2, 0x3F, 0xFA}, 1032001},
        {"ends inside the payload", {QRTP_RECORD_DATA, 0, 100, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 5030037},
        {"ends inside the header", {QRTP_RECORD_DATA, 0}, 5030037},
        {"ends inside the envelope", {5, 0, 6, 0}, 5030037},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero stands for no exception, so a case that passes without a fault fails the comparison
        // below.
        uint32_t framerCode = 0;
        try {
            // Going byte by byte makes the framer judge each length from a header that arrived in
            // pieces.
            frameInPieces(c.wire, 1);
        } catch (const Ezo& error) {
            framerCode = error.getCode();
            if (framerCode == 1032001) {
                // The framer reports the reader's function name and buffer size, so its error
                // details match those of a failed stream read.
                EXPECT_STREQ(error.getDetails().find("func"), "readQRTPRecord");
                EXPECT_STREQ(error.getDetails().find("buffLen"), "16378");
            }
        }
        EXPECT_EQ(framerCode, c.code);

        // The reader gives the same code on the same bytes.
        ScriptedIO io;
        io.bytes(c.wire);
        QRTPRecordStream stream(&io);
        Bytes buffer(QRTPRecordStream::MAX_PAYLOAD);
        uint8_t type = 0;
        uint16_t channel = 0;
        uint32_t readerCode = 0;
        try {
            stream.readQRTPRecord(buffer.data(), QRTPRecordStream::MAX_PAYLOAD, type, channel);
        } catch (const Ezo& error) {
            readerCode = error.getCode();
        }
        EXPECT_EQ(readerCode, c.code);
    }
}

TEST(QRTPRecordFramer, AnEndBetweenRecordsIsNoFault) {
    QRTPRecordFramer framer;
    const Bytes wire = qrtpRecordBytes(QRTP_RECORD_DATA, 4, {1});
    framer.append(wire.data(), static_cast<int>(wire.size()));
    QRTPRecordFramer::Record record;
    ASSERT_TRUE(framer.next(record));
    EXPECT_FALSE(framer.next(record));
    // A record that was handed out no longer counts as buffered, so checkEnd() finds nothing left
    // over.
    EXPECT_EQ(framer.buffered(), 0);
    EXPECT_NO_THROW(framer.checkEnd());
}

// Covers the other way in: the caller writes straight into the memory from space() and then tells
// commit() how many bytes arrived, instead of passing them to append().
TEST(QRTPRecordFramer, ReadsLandInTheSpaceItGives) {
    QRTPRecordFramer framer;
    const Bytes wire =
        joined({qrtpRecordBytes(QRTP_RECORD_DATA, 2, {7, 8}), qrtpRecordBytes(QRTP_RECORD_PING, 0, {})});
    // The first read ends inside the second record; the rest comes with the next read.
    std::copy(wire.begin(), wire.end() - 1, framer.space(16384));
    // The wire is 10 + 3 = 13 bytes and 12 are committed, much less than the 16384 asked for. The
    // commit must name the bytes really written.
    framer.commit(static_cast<int>(wire.size() - 1));
    QRTPRecordFramer::Record record;
    ASSERT_TRUE(framer.next(record));
    EXPECT_EQ(Bytes(record.payload, record.payload + record.length), (Bytes{7, 8}));
    // Two of the second record's three bytes are there. The call returns false and must keep them,
    // because the next commit brings just the missing one.
    EXPECT_FALSE(framer.next(record));
    *framer.space(16384) = wire.back();
    framer.commit(1);
    ASSERT_TRUE(framer.next(record));
    EXPECT_EQ(record.type, QRTP_RECORD_PING);
    EXPECT_EQ(record.length, 0);
}

} // namespace
