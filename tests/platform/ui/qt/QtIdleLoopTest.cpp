// test-label: unit
#include "support/QtHarness.h"

#include "platform/system/Clock.h"

#include <gtest/gtest.h>

namespace {

using namespace qttest;

// Counts how often the event loop passes while it has nothing to do but serve a 200 ms timer, to
// show that it sleeps between ticks.
class QtIdleLoopTest : public ::testing::Test, public QtHarness {};

TEST_F(QtIdleLoopTest, AnIdleLoopPassesOnlyForItsTimer) {
    RecordingWindow counter;
    auto ticks = [&counter] { return counter.parameters(message::kTimer).size(); };
    const WindowId window = system.createWindow(counter, "ticks");
    const int64_t started = platform::Clock::current().monotonicMilliseconds();
    const uint64_t passesBefore = system.passes();
    system.setTimer(window, 1, 200);
    runUntil([&] { return ticks() >= 5; });
    const int64_t elapsed = platform::Clock::current().monotonicMilliseconds() - started;
    const uint64_t passes = system.passes() - passesBefore;
    system.destroyWindow(window);
    RecordProperty("passes", static_cast<int>(passes));
    RecordProperty("elapsedMs", static_cast<int>(elapsed));
    // Five ticks took real time, and the loop passed about once per tick, not in a spin.
    EXPECT_GE(elapsed, 900);
    // The limit is 20 passes: three for each of the five ticks and five to spare. A loop that woke
    // every millisecond would need about 1000.
    EXPECT_LE(passes, 5u * 3 + 5) << passes << " passes in " << elapsed << " ms";
}

} // namespace
