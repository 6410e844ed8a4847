/*
 * Checks a set of traffic counters: bytes in each direction, a connection count and an acquired
 * address. Counters are changed through their own methods and merged with +=, which adds the
 * counts but treats the address differently, since a sum of addresses would mean nothing. The
 * tests go from single counters through merging several into a total to merging while other
 * threads are still writing.
 */
#include "base/net/TrafficCounters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(TrafficCounters, StartsAtZero) {
    TrafficCounters counters;
    EXPECT_EQ(counters.getConnectionCount(), 0u);
    EXPECT_EQ(counters.getAcquiredAddress(), 0u);
    EXPECT_EQ(counters.getBytesReceived(), 0u);
    EXPECT_EQ(counters.getBytesSent(), 0u);
}

// The first two cases carry out of the low 32 bits, which would be lost if the halves were added
// separately without a carry. The last passes the 64-bit maximum and wraps: UINT64_MAX + 2 gives
// 1.
TEST(TrafficCounters, ByteCountsCarryAndWrap) {
    struct Case {
        uint64_t first, second, sum;
    };
    const Case cases[] = {
        {0xFFFFFFFFull, 1, 0x100000000ull},
        {0x1FFFFFFFFull, 0xFFFFFFFFull, 0x2FFFFFFFEull},
        {UINT64_MAX, 2, 1},
    };
    for (const Case& c : cases) {
        TrafficCounters counters;
        counters.addBytesReceived(c.first);
        counters.addBytesReceived(c.second);
        counters.addBytesSent(c.first);
        counters.addBytesSent(c.second);
        EXPECT_EQ(counters.getBytesReceived(), c.sum);
        EXPECT_EQ(counters.getBytesSent(), c.sum);
    }
}

TEST(TrafficCounters, ConnectionCountAndAddress) {
    TrafficCounters counters;
    counters.incrementConnectionCount();
    counters.incrementConnectionCount();
    EXPECT_EQ(counters.getConnectionCount(), 2u);
    counters.resetConnectionCount();
    EXPECT_EQ(counters.getConnectionCount(), 0u);
    counters.setAcquiredAddress(0x0A00020Fu);
    EXPECT_EQ(counters.getAcquiredAddress(), 0x0A00020Fu);
}

// Zero stands for no address. A non-zero address from the right side replaces the one in the total
// (7 and 9 give 9), while zero leaves it as it was (7 and 0 give 7).
TEST(TrafficCounters, SummingAddsCountsAndTakesANonZeroAddress) {
    struct Case {
        uint32_t totalAddress, otherAddress, expected;
    };
    const Case cases[] = {{0, 0, 0}, {7, 0, 7}, {7, 9, 9}, {0, 9, 9}};
    for (const Case& c : cases) {
        TrafficCounters total;
        total.setAcquiredAddress(c.totalAddress);
        total.addBytesReceived(10);
        total.incrementConnectionCount();
        TrafficCounters other;
        other.setAcquiredAddress(c.otherAddress);
        other.addBytesReceived(0xFFFFFFFFull);
        other.addBytesSent(5);
        other.incrementConnectionCount();
        other.incrementConnectionCount();
        total += other;
        EXPECT_EQ(total.getAcquiredAddress(), c.expected);
        // Both sides start with different counts, so a sum that overwrote instead of added would
        // show: 10 bytes join 0xFFFFFFFF, and 1 connection joins 2.
        EXPECT_EQ(total.getBytesReceived(), 0xFFFFFFFFull + 10);
        EXPECT_EQ(total.getBytesSent(), 5u);
        EXPECT_EQ(total.getConnectionCount(), 3u);
        EXPECT_EQ(other.getBytesReceived(), 0xFFFFFFFFull); // the source is left alone
    }
}

// The third tunnel has no address, so the total keeps 2 from the second. The order of summing
// decides which address is reported.
TEST(TrafficCounters, LastNonZeroAddressWinsAcrossTunnels) {
    TrafficCounters tunnels[3];
    tunnels[0].setAcquiredAddress(1);
    tunnels[1].setAcquiredAddress(2);
    TrafficCounters total;
    for (const TrafficCounters& tunnel : tunnels)
        total += tunnel;
    EXPECT_EQ(total.getAcquiredAddress(), 2u);
}

// Source and target are the same object here, so += has to cope with reading the counters it is
// changing: 21 + 21 = 42.
TEST(TrafficCounters, SummingIntoItselfDoubles) {
    TrafficCounters counters;
    counters.addBytesSent(21);
    counters += counters;
    EXPECT_EQ(counters.getBytesSent(), 42u);
}

// Four writers update one object while a reader keeps summing it, which exercises += against
// concurrent changes of its source.
TEST(TrafficCounters, ConcurrentUpdatesAndSumsLoseNothing) {
    constexpr int writers = 4;
    constexpr int rounds = 20000;
    TrafficCounters counters;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> lastSeen{0};
    std::thread reader([&] {
        // Sums taken while the writers run are consistent snapshots that only grow.
        while (!done.load()) {
            // A fresh total each round, so it holds just what the shared counters contained at
            // that moment.
            TrafficCounters total;
            total += counters;
            const uint64_t received = total.getBytesReceived();
            EXPECT_GE(received, lastSeen.load());
            // Writers add 3 at a time, so a value that is no multiple of 3 would mean the reader
            // saw a half-finished update.
            EXPECT_EQ(received % 3, 0u);
            lastSeen = received;
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                counters.addBytesReceived(3);
                counters.addBytesSent(1);
                counters.incrementConnectionCount();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Set only after all writers have finished, so the reader can overlap their whole run. It must
    // be joined before the test returns, because it uses these local variables by reference.
    done = true;
    reader.join();
    // With 4 writers of 20000 rounds each, 240000 bytes received, 80000 sent and 80000 connections
    // are due; a lost update would leave a smaller number.
    EXPECT_EQ(counters.getBytesReceived(), uint64_t{3} * writers * rounds);
    EXPECT_EQ(counters.getBytesSent(), uint64_t{writers} * rounds);
    EXPECT_EQ(counters.getConnectionCount(), static_cast<uint32_t>(writers * rounds));
}

} // namespace
