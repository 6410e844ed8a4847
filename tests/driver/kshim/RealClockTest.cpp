// test-label: unit race
#include "driver/kshim/sync/RealClock.h"
#include "driver/kshim/base/Irql.h"
#include "driver/kshim/sync/KDpc.h"
#include "driver/kshim/sync/KEvent.h"
#include "driver/kshim/sync/KTimer.h"
#include "fixtures/threads/ThreadState.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace kshim::test {
namespace {

struct RealTimerProbe {
    KEvent* fired = new KEvent();
    std::atomic<int> runs{0};
    std::atomic<bool> onOtherThread{false};
    std::atomic<KIRQL> level{0};
    std::atomic<pid_t> ranOn{0};
    std::thread::id testThread = std::this_thread::get_id();
    ~RealTimerProbe() { ObDereferenceObject(fired); }
};

void realTimerDpc(KDpc*, void* context, void*, void*) {
    auto* probe = static_cast<RealTimerProbe*>(context);
    probe->onOtherThread = std::this_thread::get_id() != probe->testThread;
    probe->level = KeGetCurrentIrql();
    probe->ranOn = gettid();
    ++probe->runs;
    KeSetEvent(probe->fired, 0, false);
}

// A timer bound to a real clock of the test's own, not to the process's.
struct RealTimerFixture {
    RealClock clock;
    RealTimerProbe probe;
    KTimer timer;
    KDpc dpc;
    RealTimerFixture() {
        KClock::install(&clock);
        KeInitializeTimer(&timer);
        KClock::install(nullptr);
        KeInitializeDpc(&dpc, realTimerDpc, &probe);
    }
};

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(RealClock, TimerThreadRunsTheDpcAtDispatchLevel) {
    RealTimerFixture f;
    KeSetTimer(&f.timer, -20 * 10000, &f.dpc); // 20 ms
    ASSERT_TRUE(f.probe.fired->wait(10000));
    f.clock.flushDpcs();
    EXPECT_EQ(f.probe.runs.load(), 1);
    EXPECT_TRUE(f.probe.onOtherThread.load());
    EXPECT_EQ(f.probe.level.load(), DISPATCH_LEVEL);
    EXPECT_TRUE(KeReadStateTimer(&f.timer));
}

// A measurement more than a check of speed: a thread that spun until its due time would burn
// about the whole wait in CPU time; an idle one burns next to nothing.
TEST(RealClock, TimerThreadIdlesUntilItsDueTime) {
    RealTimerFixture f;
    KeSetTimer(&f.timer, -60LL * 10000000, &f.dpc); // a minute away: it must not run in this test
    const double cpuBefore = processCpuSeconds();
    EXPECT_FALSE(f.probe.fired->wait(400));
    const double cpuUsed = processCpuSeconds() - cpuBefore;
    std::printf("timer thread idle: %.1f ms CPU over a 400 ms wait\n", cpuUsed * 1000);
    EXPECT_LT(cpuUsed, 0.1);
    EXPECT_EQ(f.probe.runs.load(), 0);
    EXPECT_TRUE(KeCancelTimer(&f.timer));
}

// The core sets its lock's watchdog at every acquire: a timer due no earlier than the thread sleeps
// until leaves it asleep, where each would otherwise cost a wake-up.
TEST(RealClock, ATimerDueLaterThanTheThreadSleepsUntilLeavesItAsleep) {
    RealTimerFixture f;
    KTimer later;
    KClock::install(&f.clock);
    KeInitializeTimer(&later);
    KClock::install(nullptr);
    KeSetTimer(&f.timer, -10000, &f.dpc); // 1 ms: its DPC tells the thread
    ASSERT_TRUE(f.probe.fired->wait(10000));
    const pid_t thread = f.probe.ranOn;
    KeSetTimer(&f.timer, -60LL * 10000000, &f.dpc);
    ASSERT_TRUE(threadAsleepWithin(thread, std::chrono::seconds(10)));
    const long before = threadSwitches(thread);
    constexpr int kSets = 20;
    for (int set = 0; set < kSets; ++set) {
        KeSetTimer(&later, -120LL * 10000000 - set, nullptr);
        ASSERT_TRUE(threadAsleepWithin(thread, std::chrono::seconds(10)));
    }
    EXPECT_LT(threadSwitches(thread) - before, kSets / 4);
    EXPECT_TRUE(KeCancelTimer(&later));
    EXPECT_TRUE(KeCancelTimer(&f.timer));
}

} // namespace
} // namespace kshim::test
