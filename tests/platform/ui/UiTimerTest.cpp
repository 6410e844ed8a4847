// test-label: unit
#include "UiHarness.h"
#include "fixtures/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using namespace uitest;

// Checks window timers, first on a fake clock and then on the real one. processPending delivers
// what is due and returns the milliseconds until the next timer, or -1 when none is left, so the
// tests read both the ticks received and the wait reported. Ticks arrive as timer messages at a
// recording window or at a dialog's timer handler.
class UiTimerTest : public testing::Test {
protected:
    Harness ui;
    RecordingWindow window;

    // The timer's id is the wParam of its message; the ids come in the order of arrival.
    std::vector<uintptr_t> ticks() const {
        std::vector<uintptr_t> ids;
        for (const auto& [id, unused] : window.parameters(message::kTimer))
            ids.push_back(id);
        return ids;
    }
    WindowId id = ui.system.createWindow(window, "Timers");
};

TEST_F(UiTimerTest, TimersFollowTheInjectedClock) {
    FakeClock clock;
    ui.system.setTimer(id, 1, 500);
    ui.system.setTimer(id, 2, 200);
    // The nearer of the two timers decides the wait.
    EXPECT_EQ(ui.system.processPending(), 200);
    clock.advanceMilliseconds(199);
    EXPECT_EQ(ui.system.processPending(), 1);
    EXPECT_TRUE(ticks().empty());
    clock.advanceMilliseconds(1);
    // Timer 2 fires at 200 and is next due at 400, which is sooner than timer 1 at 500.
    EXPECT_EQ(ui.system.processPending(), 200);
    EXPECT_EQ(ticks(), std::vector<uintptr_t>{2});
    // Missed periods come as one tick, as the toolkit's timers coalesce.
    clock.advanceMilliseconds(1000);
    ui.system.processPending();
    // The clock is now at 1200. Timer 2 was due at 400 and timer 1 at 500, yet 1 ticks first, so
    // overdue timers do not come sorted by due time.
    EXPECT_EQ(ticks(), (std::vector<uintptr_t>{2, 1, 2}));
    ui.system.killTimer(id, 2);
    clock.advanceMilliseconds(500);
    ui.system.processPending();
    EXPECT_EQ(ticks(), (std::vector<uintptr_t>{2, 1, 2, 1}));
    ui.system.killTimer(id, 1);
    EXPECT_EQ(ui.system.processPending(), -1);
}

TEST_F(UiTimerTest, ADialogGetsItsTimerAndLosesItWithItsWindow) {
    FakeClock clock;
    FormDialog form(ui.system);
    ui.backend.answerDialogs([&](Dialog& open) {
        ui.system.setTimer(open.windowId(), 9, 100);
        clock.advanceMilliseconds(100);
        ui.system.postTask([&] {
            // The timer came due in the answer's pass and fired after it.
            EXPECT_EQ(form.timerTicks, 1);
            form.userClicks(IDCANCEL);
        });
        // The dialog stays open after the answer, so the timer can fire before the posted task
        // cancels it.
        return HeadlessBackend::Answer::KeepOpen;
    });
    EXPECT_EQ(form.DoModal(), IDCANCEL);
    EXPECT_EQ(form.timerTicks, 1);
    clock.advanceMilliseconds(1000);
    // No wait is left: the timer went with the dialog's window without a killTimer.
    EXPECT_EQ(ui.system.processPending(), -1);
}

TEST_F(UiTimerTest, AnIdleLoopWaitsForItsTimerOnTheRealClock) {
    timespec cpuBefore{};
    // Measures the CPU time of this thread, not elapsed time: sleeping until a timer costs next to
    // nothing, while a spinning loop would use up the 150 ms and break the limit of 100.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuBefore);
    ui.system.setTimer(id, 1, 30);
    const uint64_t passesBefore = ui.system.passes();
    ui.system.runUntil([&] { return ticks().size() >= 5; });
    const uint64_t passes = ui.system.passes() - passesBefore;
    timespec cpuAfter{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuAfter);
    const double cpuMs =
        (cpuAfter.tv_sec - cpuBefore.tv_sec) * 1e3 + (cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e6;
    // About 150 ms of waiting: one pass per tick (and a spurious wake-up or two), not thousands.
    EXPECT_LE(passes, 15u);
    EXPECT_LT(cpuMs, 100.0);
    EXPECT_EQ(ticks().size(), 5u);
}

} // namespace
