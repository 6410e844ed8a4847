// test-label: unit
#include "driver/zoclientd/tcp/ConnectionShares.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

using zoclientd::ConnectionShares;

constexpr uint32_t ALICE = 1001;
constexpr uint32_t BOB = 1002;
constexpr size_t EACH = ConnectionShares::kDescriptorsEach;

ConnectionShares::Waiting waitingOn(int socket) {
    return {socket, 77, {}, {}, {}};
}

// Starts the owner's first waiting connection as the relay would; its id.
uint64_t startNext(ConnectionShares& shares, uint32_t owner, uint64_t id) {
    shares.take(owner);
    shares.started(owner, id);
    shares.relaying(id);
    return id;
}

// Whatever the descriptors and however many users hold some, what each may hold, its line
// included, leaves a user who comes next a part as large; a part shrinks as users come, and a lone
// user's is half of them.
TEST(ConnectionShares, EachUsersPartLeavesOneMoreUserAsMuch) {
    for (const size_t descriptors : {600u, 19472u, 1000000u}) {
        SCOPED_TRACE(descriptors);
        const ConnectionShares shares({0, 128, 256, descriptors});
        for (size_t users = 1; users <= 40; ++users) {
            SCOPED_TRACE(users);
            const size_t part = EACH * shares.share(users) + shares.line(users);
            const size_t next = EACH * shares.share(users + 1) + shares.line(users + 1);
            EXPECT_LE(users * part + next, descriptors);
            EXPECT_LE(next, part);
            EXPECT_LE(shares.line(users), 256u);
        }
        EXPECT_GE(EACH * shares.share(1) + shares.line(1), descriptors / 2 - EACH);
    }
}

// A user at its share of connections waits, while another's connection starts.
TEST(ConnectionShares, AUserAtItsShareWaitsAndAnotherStarts) {
    const struct {
        const char* what;
        size_t connections;
        size_t descriptors;
    } cases[] = {
        {"a share set", 2, 1000000},
        {"the user's part of few descriptors", 0, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectionShares shares({c.connections, 128, 256, c.descriptors});
        const size_t share = shares.share(1);
        for (size_t index = 0; index < share; ++index) {
            ASSERT_TRUE(shares.wait(ALICE, waitingOn(static_cast<int>(index))));
            ASSERT_EQ(shares.nextOwner(), std::optional<uint32_t>(ALICE));
            startNext(shares, ALICE, index + 1);
        }
        ASSERT_TRUE(shares.wait(ALICE, waitingOn(-1)));
        EXPECT_EQ(shares.nextOwner(), std::nullopt) << "past its share of " << share;
        ASSERT_TRUE(shares.wait(BOB, waitingOn(100)));
        EXPECT_EQ(shares.nextOwner(), std::optional<uint32_t>(BOB));
    }
}

// A connection whose process one look-up did not find keeps its place and its time waited; its
// owner's line is passed over, others' go, until the owner's next turn.
TEST(ConnectionShares, ALineWhoseLookUpRanOutWaitsForItsOwnersNextTurnInItsPlace) {
    ConnectionShares shares({4, 128, 256, 1000000});
    const auto accepted = std::chrono::steady_clock::time_point{} + std::chrono::seconds(5);
    ConnectionShares::Waiting first = waitingOn(1);
    first.since = accepted;
    ASSERT_TRUE(shares.wait(ALICE, first));
    ASSERT_TRUE(shares.wait(ALICE, waitingOn(2)));
    ASSERT_TRUE(shares.wait(BOB, waitingOn(3)));
    ASSERT_EQ(shares.nextOwner(), std::optional<uint32_t>(ALICE));
    shares.lookUpLater(ALICE, shares.take(ALICE));
    EXPECT_EQ(shares.waiting(), 3u);
    EXPECT_EQ(shares.nextOwner(), std::optional<uint32_t>(BOB));
    startNext(shares, BOB, 1);
    EXPECT_EQ(shares.nextOwner(), std::nullopt) << "looked for again in the same turn";
    EXPECT_EQ(shares.longestWaitingSince(), std::optional(accepted));
    shares.resumeLookUps();
    ASSERT_EQ(shares.nextOwner(), std::optional<uint32_t>(ALICE));
    const ConnectionShares::Waiting again = shares.take(ALICE);
    EXPECT_EQ(again.socket, 1);
    EXPECT_TRUE(again.lookedFor);
}

// Room is taken from an owner holding two more than the one asking, its oldest connection first;
// one apart, they would take from each other at every new one.
TEST(ConnectionShares, TheOldestOfAnOwnerTwoAheadGoes) {
    const struct {
        size_t alice;
        size_t bob;
        std::optional<uint64_t> taken;
    } cases[] = {{3, 1, 1}, {3, 2, std::nullopt}, {2, 2, std::nullopt}, {2, 0, 1}, {1, 0, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "alice " << c.alice << ", bob " << c.bob);
        ConnectionShares shares({1000, 1000, 1000, 1000000});
        uint64_t id = 0;
        for (size_t index = 0; index < c.alice; ++index) {
            shares.wait(ALICE, waitingOn(1));
            startNext(shares, ALICE, ++id);
        }
        for (size_t index = 0; index < c.bob; ++index) {
            shares.wait(BOB, waitingOn(2));
            startNext(shares, BOB, 100 + ++id);
        }
        EXPECT_EQ(shares.oldestOfLargerHolder(BOB), c.taken);
        EXPECT_EQ(shares.oldestOfLargerHolder(ALICE), std::nullopt);
    }
}

// A line is as long as its owner's part allows, and shrinks as users come; out of descriptors, the
// newest waiting connection of the longest line goes first, then the oldest of a holder of two.
TEST(ConnectionShares, LinesShrinkAsUsersComeAndTheLongestGivesFirst) {
    ConnectionShares shares({0, 128, 256, 700});
    const size_t alone = shares.line(1);
    const size_t withAnother = shares.line(2);
    ASSERT_LT(withAnother, alone);
    for (size_t index = 0; index < alone; ++index)
        ASSERT_TRUE(shares.wait(ALICE, waitingOn(static_cast<int>(index))));
    EXPECT_FALSE(shares.wait(ALICE, waitingOn(-1)));
    for (size_t index = 0; index < withAnother; ++index)
        ASSERT_TRUE(shares.wait(BOB, waitingOn(static_cast<int>(1000 + index))));
    EXPECT_FALSE(shares.wait(BOB, waitingOn(-1))) << "the line of a second user";

    EXPECT_EQ(shares.takeNewestOfLongestLine(), std::optional<int>(static_cast<int>(alone - 1)));
    for (const int socket : shares.takeAllWaiting())
        EXPECT_GE(socket, 0);
    EXPECT_EQ(shares.takeNewestOfLongestLine(), std::nullopt);
    shares.wait(ALICE, waitingOn(1));
    startNext(shares, ALICE, 1);
    EXPECT_EQ(shares.oldestOfLargestHolder(), std::nullopt) << "a user's only connection";
    shares.wait(ALICE, waitingOn(2));
    startNext(shares, ALICE, 2);
    EXPECT_EQ(shares.oldestOfLargestHolder(), std::optional<uint64_t>(1));
}

} // namespace
