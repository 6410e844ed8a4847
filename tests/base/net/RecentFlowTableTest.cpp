/*
 * Checks a process-wide table of recently seen flows, each identified by two addresses and two
 * ports. Recording a flow puts it at the front with the current time, and a successful check
 * renews the time and moves the flow to the front, so the entries stay ordered from newest to
 * oldest. Both operations drop stale entries from the back as they walk the table. The tests move
 * a fake clock to age entries and read the table's order through the recorded ports; the last one
 * uses the table from two threads.
 */
#include "base/net/RecentFlowTable.h"

#include "fixtures/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr uint32_t hostA = 0x0A000001;
constexpr uint32_t hostB = 0x0A000002;

// The table is static and outlives a test, so it is emptied on both sides of each one. The helpers
// vary only the first port, which is therefore enough to name a flow in these tests.
class RecentFlowTableTest : public testing::Test {
protected:
    void SetUp() override { RecentFlowTable::clear(); }
    void TearDown() override { RecentFlowTable::clear(); }

    static bool check(uint16_t port) { return RecentFlowTable::checkAndRefresh(hostA, port, hostB, 53); }
    static void record(uint16_t port) { RecentFlowTable::record(hostA, port, hostB, 53); }
    // Lists the ports from front to back, that is, from the most recently recorded or checked flow
    // to the oldest.
    static std::vector<uint16_t> ports() {
        std::vector<uint16_t> result;
        for (const RecentFlowTable::Entry& entry : RecentFlowTable::entries())
            result.push_back(entry.portA);
        return result;
    }

    FakeClock clock;
};

TEST_F(RecentFlowTableTest, FreshnessByAge) {
    struct Case {
        int64_t age;
        bool found;
    };
    // An entry still counts at exactly 10 seconds and is stale at 11.
    for (const Case& c : {Case{0, true}, Case{9, true}, Case{10, true}, Case{11, false}}) {
        SCOPED_TRACE(c.age);
        // SetUp runs once per test, not per case, so the table is emptied here.
        RecentFlowTable::clear();
        record(1000);
        clock.advanceSeconds(c.age);
        EXPECT_EQ(check(1000), c.found);
        EXPECT_EQ(RecentFlowTable::entries().size(), c.found ? 1u : 0u); // a stale one is removed
    }
}

TEST_F(RecentFlowTableTest, CheckRenewsTheEntry) {
    record(1000);
    clock.advanceSeconds(9);
    EXPECT_TRUE(check(1000));
    EXPECT_EQ(RecentFlowTable::entries().front().time, clock.wallSeconds());
    // Without the renewal the entry would be 18 s old, past the limit of 10, and the second check
    // would fail.
    clock.advanceSeconds(9); // 18 s after recording, 9 s after the check
    EXPECT_TRUE(check(1000));
}

// Each refused check differs from the recorded flow in exactly one field. The final match shows
// that the misses neither removed nor altered the entry.
TEST_F(RecentFlowTableTest, EveryFieldTellsFlowsApart) {
    RecentFlowTable::record(hostA, 1, hostB, 2);
    EXPECT_FALSE(RecentFlowTable::checkAndRefresh(hostB, 1, hostB, 2));
    EXPECT_FALSE(RecentFlowTable::checkAndRefresh(hostA, 9, hostB, 2));
    EXPECT_FALSE(RecentFlowTable::checkAndRefresh(hostA, 1, hostA, 2));
    EXPECT_FALSE(RecentFlowTable::checkAndRefresh(hostA, 1, hostB, 9));
    EXPECT_TRUE(RecentFlowTable::checkAndRefresh(hostA, 1, hostB, 2));
    EXPECT_EQ(RecentFlowTable::entries().size(), 1u);
}

TEST_F(RecentFlowTableTest, RecordingAgainLeavesOneEntryAtTheFront) {
    record(1);
    record(2);
    record(3);
    EXPECT_EQ(ports(), (std::vector<uint16_t>{3, 2, 1}));
    // Recording a known flow moves it instead of adding a second copy, whether it sits at the
    // back, as here, or already at the front, as in the next call.
    record(1);
    EXPECT_EQ(ports(), (std::vector<uint16_t>{1, 3, 2}));
    record(1);
    EXPECT_EQ(ports(), (std::vector<uint16_t>{1, 3, 2}));
}

TEST_F(RecentFlowTableTest, ACheckedFlowMovesToTheFront) {
    record(1);
    record(2);
    EXPECT_TRUE(check(1));
    EXPECT_EQ(ports(), (std::vector<uint16_t>{1, 2}));
    EXPECT_FALSE(check(7)); // unknown flows leave fresh entries alone
    EXPECT_EQ(ports(), (std::vector<uint16_t>{1, 2}));
}

TEST_F(RecentFlowTableTest, WalksDropTheStaleTail) {
    record(1);
    record(2);
    clock.advanceSeconds(6);
    record(3);
    clock.advanceSeconds(6); // 1 and 2 are 12 s old, 3 is 6 s old
    // Port 9 is unknown, so the walk passes the fresh 3 and reaches 2, which is stale; 2 and 1
    // behind it are both dropped.
    EXPECT_FALSE(check(9));
    EXPECT_EQ(ports(), (std::vector<uint16_t>{3}));

    record(4);
    clock.advanceSeconds(6); // 3 is 12 s old, 4 is 6 s old
    // Recording walks the table as well: it keeps 4 and drops 3, with no check needed in between.
    record(5);
    EXPECT_EQ(ports(), (std::vector<uint16_t>{5, 4}));
}

TEST_F(RecentFlowTableTest, ACheckStopsAtAStaleEntryBeforeAFreshMatch) {
    // Entries are newest first; a stale one ends the walk even if an equal one were behind it.
    record(1);
    // One second past the limit: the entry matches the flow but is removed, not renewed.
    clock.advanceSeconds(11);
    EXPECT_FALSE(check(1));
    EXPECT_TRUE(RecentFlowTable::entries().empty());
}

TEST_F(RecentFlowTableTest, RecordAndCheckFromTwoThreads) {
    constexpr int rounds = 2000;
    std::thread recorder([] {
        for (int i = 0; i < rounds; ++i)
            record(static_cast<uint16_t>(i % 50));
    });
    // The results are ignored because they depend on whether the other thread has recorded that
    // port yet.
    for (int i = 0; i < rounds; ++i)
        check(static_cast<uint16_t>(i % 50));
    recorder.join();
    // The clock stands still, so nothing goes stale. Each of the 50 ports was recorded 40 times
    // and must remain exactly once, whatever the checks moved meanwhile.
    EXPECT_EQ(RecentFlowTable::entries().size(), 50u);
    for (uint16_t port = 0; port < 50; ++port)
        EXPECT_TRUE(check(port));
}

} // namespace
