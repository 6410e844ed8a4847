// test-label: unit
#include "driver/kshim/sync/KTimer.h"
#include "driver/kshim/base/Irql.h"
#include "driver/kshim/sync/KDpc.h"
#include "driver/kshim/sync/SimulatedClockScope.h"

#include <gtest/gtest.h>

#include <vector>

namespace kshim::test {
namespace {

// Checks timers and their DPCs on a simulated clock that moves only when a test advances it, so
// each firing time is exact. Times count units of 100 ns, which makes 10,000,000 one second. A due
// time below zero is relative to now, and a positive one is absolute. Advancing the clock runs the
// due DPCs within the call, at dispatch level.
constexpr LONGLONG oneSecond = 10000000;

struct DpcRecord {
    SimulatedClock* clock;
    std::vector<int64_t> firedAt;
    std::vector<KIRQL> levels;
    KTimer* rearm = nullptr; // set again, relative, from its own DPC
    LONGLONG rearmDue = 0;
};

void recordingDpc(KDpc* dpc, void* context, void*, void*) {
    auto* record = static_cast<DpcRecord*>(context);
    record->firedAt.push_back(record->clock->now());
    record->levels.push_back(KeGetCurrentIrql());
    // The DPC passes itself on, so the timer stays armed after each firing until the test cancels
    // it.
    if (record->rearm != nullptr)
        KeSetTimer(record->rearm, record->rearmDue, dpc);
}

struct TimerFixture {
    // Declared first, so the simulated clock is installed before the timer is initialised and
    // outlives the members that use it.
    SimulatedClockScope scope;
    DpcRecord record{&scope.clock, {}, {}};
    KTimer timer;
    KDpc dpc;
    TimerFixture() {
        KeInitializeTimer(&timer);
        KeInitializeDpc(&dpc, recordingDpc, &record);
    }
};

TEST(KTimer, RelativeTimerFiresAtItsDueTimeAtDispatchLevel) {
    TimerFixture f;
    EXPECT_FALSE(KeSetTimer(&f.timer, -10 * oneSecond, &f.dpc));
    // Stops one unit, 100 ns, before the due time, so the next advance of 1 hits it exactly.
    f.scope.clock.advance(10 * oneSecond - 1);
    EXPECT_TRUE(f.record.firedAt.empty());
    EXPECT_FALSE(KeReadStateTimer(&f.timer));
    f.scope.clock.advance(1);
    ASSERT_EQ(f.record.firedAt, std::vector<int64_t>{10 * oneSecond});
    EXPECT_EQ(f.record.levels[0], DISPATCH_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_TRUE(KeReadStateTimer(&f.timer));
    f.scope.clock.advance(100 * oneSecond);
    EXPECT_EQ(f.record.firedAt.size(), 1u); // a one-shot timer
}

TEST(KTimer, SettingAgainMovesTheTimerAndCancelReportsWhetherItWasSet) {
    TimerFixture f;
    KeSetTimer(&f.timer, -5 * oneSecond, &f.dpc);
    // Replaces the pending due time of 5 s with 20 s and returns true because the timer was set.
    // At 10 s nothing has fired, and after the cancel the clock passes 20 s without a firing
    // either.
    EXPECT_TRUE(KeSetTimer(&f.timer, 20 * oneSecond, &f.dpc)); // absolute
    f.scope.clock.advance(10 * oneSecond);
    EXPECT_TRUE(f.record.firedAt.empty());
    EXPECT_TRUE(KeCancelTimer(&f.timer));
    EXPECT_FALSE(KeCancelTimer(&f.timer));
    f.scope.clock.advance(30 * oneSecond);
    EXPECT_TRUE(f.record.firedAt.empty());
    EXPECT_EQ(f.scope.clock.pendingTimers(), 0u);
}

TEST(KTimer, DpcThatSetsItsTimerAgainSeesTheTimeItExpiredAt) {
    TimerFixture f;
    f.record.rearm = &f.timer;
    f.record.rearmDue = -30 * oneSecond;
    KeSetTimer(&f.timer, -30 * oneSecond, &f.dpc);
    // While a DPC runs, now() gives the due time, not the end of the advance. The firings fall at
    // 30, 60 and 90 s; the next, at 120 s, lies beyond 95 s and stays pending until the cancel
    // below.
    f.scope.clock.advance(95 * oneSecond); // one advance over three periods
    EXPECT_EQ(f.record.firedAt, (std::vector<int64_t>{30 * oneSecond, 60 * oneSecond, 90 * oneSecond}));
    EXPECT_EQ(f.scope.clock.now(), 95 * oneSecond);
    KeCancelTimer(&f.timer);
}

TEST(KTimer, TimersDueTogetherFireInTheOrderTheyWereSet) {
    SimulatedClockScope scope;
    std::vector<int> order;
    struct Tagged {
        std::vector<int>* order;
        int tag;
    };
    KTimer timers[3];
    KDpc dpcs[3];
    Tagged tags[3];
    // Differs from index order, so firing by array position would give 0, 1, 2 and fail the check.
    const int setOrder[3] = {2, 0, 1};
    for (int i : setOrder) {
        tags[i] = {&order, i};
        KeInitializeTimer(&timers[i]);
        KeInitializeDpc(
            &dpcs[i],
            [](KDpc*, void* context, void*, void*) {
                auto* tagged = static_cast<Tagged*>(context);
                tagged->order->push_back(tagged->tag);
            },
            &tags[i]);
        KeSetTimer(&timers[i], -oneSecond, &dpcs[i]);
    }
    scope.clock.advance(oneSecond);
    EXPECT_EQ(order, (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(KeQueryInterruptTime(), static_cast<uint64_t>(oneSecond));
}

} // namespace
} // namespace kshim::test
