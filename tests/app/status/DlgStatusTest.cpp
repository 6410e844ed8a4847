// test-label: unit race
#include "app/status/DlgStatus.h"
#include "app/main/StatusInterface.h"
#include "app/main/StatusSnapshot.h"
#include "app/support/HeadlessUi.h"
#include "fixtures/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

using namespace platform::ui;

namespace {

struct CountingSource : StatusInterface {
    void getStatus(StatusSnapshot* out) override {
        if (++calls == 2)
            second = std::chrono::steady_clock::now();
        out->activeConnections = 2;
    }
    std::atomic<int> calls{0};
    std::chrono::steady_clock::time_point second;
};

class DlgStatusTest : public testing::Test {
protected:
    // Runs the loop until the connection count arrives, for at most a generous bound.
    bool countArrives() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        ui.system.runUntil([&] {
            return window.text(StatusPoller::kConnections) == "2" ||
                   std::chrono::steady_clock::now() > give_up;
        });
        return window.text(StatusPoller::kConnections) == "2";
    }

    HeadlessUi ui;
    CountingSource source;
    DlgStatus window{ui.system, &source};
};

TEST_F(DlgStatusTest, AShownWindowIsATopmostToolWindowWithItsInitialTexts) {
    window.showStatus(true);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.topmost());
    EXPECT_TRUE(window.toolWindow());
    EXPECT_EQ(window.title(), "Ambrel Status");
    EXPECT_EQ(window.text(StatusPoller::kAddress), "N/A");
    EXPECT_EQ(window.text(StatusPoller::kThroughput), "0");
    EXPECT_TRUE(countArrives());
}

TEST_F(DlgStatusTest, ClosingStopsThePollerAndShowingAgainStartsANewOne) {
    window.showStatus(true);
    ASSERT_TRUE(countArrives());
    window.userCloses();
    // The stop wakes the poller from its wait; the close returns once it has ended.
    EXPECT_FALSE(window.pollerRunning());
    EXPECT_FALSE(window.isVisible());
    const int calls = source.calls;
    ui.system.processPending();
    EXPECT_EQ(source.calls, calls); // hidden: nothing samples
    window.setText(StatusPoller::kConnections, "0");
    window.showStatus(true);
    EXPECT_TRUE(window.pollerRunning());
    EXPECT_TRUE(countArrives());
}

TEST_F(DlgStatusTest, TextsPostedToAClosedWindowAreFreed) {
    window.showStatus(true);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (source.calls == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    // The posted texts are still queued; the layer frees them with the window (the leak check
    // of the sanitizer build holds it).
    window.DestroyWindow();
    EXPECT_FALSE(window.pollerRunning());
    EXPECT_FALSE(window.isOpen());
    ui.system.processPending();
}

TEST_F(DlgStatusTest, OnTheRealClockThePollerSamplesOnceASecondAndWaitsBetween) {
    const auto started = std::chrono::steady_clock::now();
    window.showStatus(true);
    const auto give_up = started + std::chrono::seconds(60);
    ui.system.runUntil([&] { return source.calls >= 2 || std::chrono::steady_clock::now() > give_up; });
    window.showStatus(false);
    ASSERT_GE(source.calls, 2);
    // A poller that did not wait would have sampled again at once.
    EXPECT_GE(source.second - started, std::chrono::milliseconds(StatusPoller::kPeriodMs - 50));
}

// A megabyte more each sample, a second apart on the fake clock; once held, the sample after the
// next waits until the test lets it go, so that only one pass can post meanwhile.
struct GatedSource : StatusInterface {
    void getStatus(StatusSnapshot* out) override {
        std::unique_lock<std::mutex> guard(lock);
        ++calls;
        changed.notify_all();
        changed.wait(guard, [this] { return holdAt == 0 || calls < holdAt; });
        clock.advanceMilliseconds(1000);
        out->bytesDown = static_cast<uint64_t>(calls) << 20;
    }
    void holdTheSecondFromNow() {
        std::lock_guard<std::mutex> guard(lock);
        holdAt = calls + 2;
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock);
        holdAt = 0;
        changed.notify_all();
    }
    // Waits until the held sample is reached, so the pass before it has posted all its texts.
    bool awaitHeld() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(60), [this] { return calls >= holdAt; });
    }

    FakeClock clock;
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    int holdAt = 0;
};

TEST(DlgStatusHiding, AWindowShownAgainShowsTheThroughputFromItsFirstSample) {
    HeadlessUi ui;
    GatedSource source;
    DlgStatus window{ui.system, &source};
    window.showStatus(true);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    ui.system.runUntil([&] {
        return window.text(StatusPoller::kThroughput) != "0" || std::chrono::steady_clock::now() > give_up;
    });
    ASSERT_NE(window.text(StatusPoller::kThroughput), "0");

    window.showStatus(false); // as the tray icon's double click hides it
    EXPECT_TRUE(window.pollerRunning());
    ui.system.processPending();
    window.setText(StatusPoller::kThroughput, "");
    source.holdTheSecondFromNow();
    window.showStatus(true);
    const bool held = source.awaitHeld();
    ui.system.processPending();
    source.release();
    ASSERT_TRUE(held);
    EXPECT_EQ(window.text(StatusPoller::kThroughput), "8.0 Mbit/s (0.0 kbit/s/8.0 Mbit/s)");
}

} // namespace
