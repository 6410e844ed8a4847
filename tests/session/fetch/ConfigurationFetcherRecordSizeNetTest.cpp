// test-label: net
// Replies in records of every size around the engine's record limit, written as raw bytes so that
// the test Access Point sends even those it would refuse to frame: a record that fits is taken
// whole, a longer one fails the waiting request at once (the clock does not move here), never
// at its time-out.
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordStream.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "session/support/ConfigurationFetcherTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using fetchtest::Bytes;
using fetchtest::FetcherToTestAp;
using fetchtest::kHost;
using fetchtest::kNoTimeLimit;
using fetchtest::textOf;

// The document bytes of a part whose payload is length bytes: all but its first.
std::string documentOfPart(size_t length) {
    std::string text;
    for (size_t i = 1; i < length; ++i)
        text.push_back(static_cast<char>('a' + i % 26));
    return text;
}

// One configuration part (the last) on channel, its payload length bytes in all, as raw bytes.
Bytes lastPartOfLength(uint16_t channel, size_t length) {
    const size_t outer = length + QRTPRecordStream::ENVELOPE_SIZE;
    Bytes bytes{QRTP_RECORD_CHANNEL,
                static_cast<uint8_t>(outer >> 8),
                static_cast<uint8_t>(outer),
                static_cast<uint8_t>(channel >> 8),
                static_cast<uint8_t>(channel),
                QRTP_RECORD_CONFIG_PART,
                static_cast<uint8_t>(length >> 8),
                static_cast<uint8_t>(length)};
    bytes.push_back(0); // no part follows
    const std::string document = documentOfPart(length);
    bytes.insert(bytes.end(), document.begin(), document.end());
    return bytes;
}

TEST_F(FetcherToTestAp, ARecordAroundTheLimitIsTakenWholeOrFailsTheRequestAtOnce) {
    constexpr size_t largest = QRTPRecordStream::MAX_CHANNEL_PAYLOAD;
    // Up to the largest they fit; past it, 16 KiB, 30,000 bytes and the longest the fields hold.
    for (const size_t payload :
         {size_t{1}, largest - 1, largest, largest + 1, size_t{16384}, size_t{30000}, size_t{65530}}) {
        SCOPED_TRACE(payload);
        ap->script().setHook(QRTP_RECORD_CONFIG_REQUEST,
                             [payload](testap::ApConnection& connection, uint16_t channel, const Bytes&) {
                                 connection.sendBytes(lastPartOfLength(channel, payload));
                             });
        ByteBuffer reply;
        const std::optional<uint32_t> code =
            codeOf([&] { fetcher->requestConfiguration(kHost, port, "corp", &reply, "", kNoTimeLimit); });
        if (payload <= largest) {
            EXPECT_EQ(code, std::nullopt);
            EXPECT_EQ(textOf(reply), documentOfPart(payload));
        } else {
            EXPECT_EQ(code, qrtp::kRecordTooLong);
        }
    }
}

// A document in three records of the largest size, which the test Access Point's 16 KiB writes
// split across TLS records: all of it arrives.
TEST_F(FetcherToTestAp, DocumentsOfLargestRecordsArriveWhole) {
    const size_t largest = QRTPRecordStream::MAX_CHANNEL_PAYLOAD;
    ap->script().setHook(QRTP_RECORD_CONFIG_REQUEST,
                         [largest](testap::ApConnection& connection, uint16_t channel, const Bytes&) {
                             for (int part = 0; part < 3; ++part) {
                                 Bytes bytes = lastPartOfLength(channel, largest);
                                 bytes[8] = part < 2 ? 1 : 0;
                                 connection.sendBytes(bytes);
                             }
                         });
    ByteBuffer reply;
    fetcher->requestConfiguration(kHost, port, "corp", &reply, "", kNoTimeLimit);
    EXPECT_EQ(static_cast<size_t>(reply.getLength()), 3 * (largest - 1));
}

} // namespace
