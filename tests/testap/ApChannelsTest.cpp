/*
 * Checks the rules by which the Access Point keeps track of its channels, with no network
 * involved. Each test plays both sides by hand: received() feeds in a record from the client,
 * sent() reports one that the Access Point has sent, and find() shows the state that results.
 * received() returns false for a record that is to be ignored, as on a channel the Access Point
 * has closed. The waits are given a time of 0, because everything they look for has already
 * happened on the test's own thread.
 */
#include "testap/record/ApChannels.h"

#include <gtest/gtest.h>

using testap::ApChannels;
using testap::ApRecord;

namespace {

bool receive(ApChannels& channels, uint16_t channel, uint8_t type, std::vector<uint8_t> payload = {}) {
    return channels.received(ApRecord{channel, type, std::move(payload)});
}

TEST(ApChannels, AllocatesItsOwnIdsFrom0x8000) {
    ApChannels channels;
    EXPECT_EQ(channels.allocate(), 0x8000);
    EXPECT_EQ(channels.allocate(), 0x8001);
    const auto first = channels.find(0x8000);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->openedByAp);
    // Allocating alone records 40 as the first type; no call to sent() is needed.
    EXPECT_EQ(first->firstType, 40);
    // The client accepts on the offered id: that is the same channel.
    EXPECT_TRUE(receive(channels, 0x8000, 42, {0, 0}));
    EXPECT_EQ(channels.find(0x8000)->firstType, 40);
}

TEST(ApChannels, AClientChannelBeginsWithItsFirstRecord) {
    ApChannels channels;
    EXPECT_FALSE(channels.find(3));
    EXPECT_TRUE(receive(channels, 3, 22, {'v', 0}));
    const auto channel = channels.find(3);
    ASSERT_TRUE(channel);
    EXPECT_FALSE(channel->openedByAp);
    EXPECT_EQ(channel->firstType, 22);
    EXPECT_TRUE(receive(channels, 0, 9)); // channel 0 is no channel
    EXPECT_FALSE(channels.find(0));
}

TEST(ApChannels, AcceptsDuplicateAndUnknownCloses) {
    ApChannels channels;
    // Channel 7 was unknown until now, and its close both creates the entry and marks it.
    EXPECT_TRUE(receive(channels, 7, 41, {0}));
    EXPECT_TRUE(channels.find(7)->closedByClient);
    EXPECT_TRUE(receive(channels, 3, 17));
    EXPECT_TRUE(receive(channels, 3, 41, {1}));
    EXPECT_TRUE(receive(channels, 3, 41, {0}));
    EXPECT_TRUE(channels.waitForClientClose(3, 0));
    EXPECT_FALSE(channels.find(3)->closedByAp);
}

TEST(ApChannels, IgnoresRecordsOnChannelsItClosedButTheClientsClose) {
    ApChannels channels;
    const uint16_t own = channels.allocate();
    receive(channels, 5, 17);
    // One id from each side, as the rule must hold whoever opened the channel.
    for (uint16_t id : {own, uint16_t(5)}) {
        SCOPED_TRACE(id);
        channels.sent(id, 41);
        EXPECT_FALSE(receive(channels, id, 2, {1, 2}));
        EXPECT_FALSE(receive(channels, id, 7, {9}));
        EXPECT_TRUE(receive(channels, id, 41, {0}));
        const auto channel = channels.find(id);
        EXPECT_TRUE(channel->closedByAp && channel->closedByClient);
        // The records of type 2 and 7 count as ignored; the client's close does not.
        EXPECT_EQ(channel->ignored, 2u);
        // The type 7 record with {9} would count as a ping's answer on an open channel.
        EXPECT_EQ(channel->pingsAnswered, 0u);
    }
}

TEST(ApChannels, ARequestOnAClosedClientIdStartsAFreshChannel) {
    ApChannels channels;
    receive(channels, 4, 17);
    channels.sent(4, 41);
    // Type 22 on the closed id 4 replaces the old entry, so both the first type 17 and the close
    // mark are gone.
    EXPECT_TRUE(receive(channels, 4, 22));
    const auto fresh = channels.find(4);
    EXPECT_EQ(fresh->firstType, 22);
    EXPECT_FALSE(fresh->closedByAp);
    // Not for the Access Point's own ids, which the client never starts.
    const uint16_t own = channels.allocate();
    channels.sent(own, 41);
    // The same type 17 that opened channel 4 above is ignored here.
    EXPECT_FALSE(receive(channels, own, 17));
}

TEST(ApChannels, ForgetsADnsChannelOnceAnsweredOrAlerted) {
    for (uint8_t answer : {uint8_t(20), uint8_t(8)}) {
        ApChannels channels;
        receive(channels, 9, 19, {1});
        // Both answers end a channel that began with type 19, while the 8 sent below leaves one
        // that began with 17 in place.
        channels.sent(9, answer);
        EXPECT_FALSE(channels.find(9)) << int(answer);
    }
    ApChannels channels;
    receive(channels, 9, 17);
    channels.sent(9, 8);
    EXPECT_TRUE(channels.find(9)); // a flow keeps its channel until it is closed
}

TEST(ApChannels, CountsPingsAndTheirAnswers) {
    ApChannels channels;
    receive(channels, 6, 21);
    channels.sent(6, 9);
    channels.sent(6, 9);
    EXPECT_TRUE(receive(channels, 6, 7, {9}));
    EXPECT_TRUE(receive(channels, 6, 7, {17})); // not a pong
    // Two pings went out and one counted answer came back, so waiting for 1 succeeds and waiting
    // for 2 fails at once.
    EXPECT_TRUE(channels.waitForPingAnswers(6, 1, 0));
    EXPECT_FALSE(channels.waitForPingAnswers(6, 2, 0));
    EXPECT_EQ(channels.find(6)->pingsSent, 2u);
}

} // namespace
