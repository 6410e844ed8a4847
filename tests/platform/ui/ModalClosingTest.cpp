// test-label: unit race
// A worker's modal call whose opening the GUI thread never came to run, with no loop running
// (the program is past its loop, or the GUI thread waits elsewhere): closing mode alone releases it.
#include "platform/ui/WindowSystem.h"
#include "platform/ui/headless/HeadlessBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace {

using namespace platform::ui;

// Tells when something asked the loop for a pass: the worker's opening is queued then.
class WatchedBackend : public HeadlessBackend {
public:
    void wake() override {
        HeadlessBackend::wake();
        std::lock_guard<std::mutex> guard(lock);
        woken = true;
        changed.notify_all();
    }
    bool waitForWake() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(60), [this] { return woken; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool woken = false;
};

TEST(ModalClosing, ClosingModeReleasesAWorkersModalCallThatNeverOpenedWithoutALoop) {
    WatchedBackend backend;
    WindowSystem system(backend);
    std::atomic<bool> opened{false};
    std::future<bool> call = std::async(std::launch::async, [&] {
        return system.runModal([&](const std::function<void()>& finish) {
            opened = true;
            finish();
        });
    });
    ASSERT_TRUE(backend.waitForWake());
    system.enterClosingMode();
    const std::future_status released = call.wait_for(std::chrono::seconds(10));
    EXPECT_EQ(released, std::future_status::ready);
    if (released != std::future_status::ready)
        system.processPending(); // lets a call that stayed blocked end, so the test can
    EXPECT_FALSE(call.get());
    EXPECT_FALSE(opened);
}

} // namespace
