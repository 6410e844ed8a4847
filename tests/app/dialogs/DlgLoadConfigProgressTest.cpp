// test-label: unit
#include "app/dialogs/DlgLoadConfigProgress.h"

#include "app/support/HeadlessDialogTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

using namespace platform::ui;

namespace {

// Checks the window that shows the progress of loading a configuration. While it is active it
// ignores the user; after deactivate() it drops further steps and lets IDOK close it, and reset()
// clears it and makes it active again. The first tests use it on one thread, and the last plays
// the whole exchange between a window thread, a loading thread and the GUI loop. This limit bounds
// each wait of the loading thread, so a step that never comes cannot block it forever.
constexpr auto kStepWait = std::chrono::seconds(30);

class DlgLoadConfigProgressTest : public HeadlessDialogTest {
protected:
    DlgLoadConfigProgress progress{system, 0};
};

TEST_F(DlgLoadConfigProgressTest, UserCannotCloseItWhileALoadRuns) {
    bool openAfterUser = false;
    bool activeWhileOpen = false;
    backend.answerDialogs([&](Dialog& dialog) {
        // The command that pressing Enter would bring. It is handled twice: ignored while the
        // window is active, and closing the window with IDOK once it is not.
        Message enter{dialog.windowId(), message::kCommand, makeCommand(IDOK, 0), 0, nullptr};
        activeWhileOpen = progress.isActive();
        dialog.handleMessage(enter);
        dialog.userCloses();
        openAfterUser = dialog.isOpen();
        progress.deactivate();
        // Comes after deactivate() and must therefore have no effect: the checks below still find
        // an empty step and position 0, not 40.
        progress.setProgress(40, "Requesting configuration...");
        dialog.handleMessage(enter);
        return Answer::KeepOpen;
    });

    EXPECT_EQ(progress.DoModal(), IDOK);
    EXPECT_TRUE(activeWhileOpen);
    EXPECT_TRUE(openAfterUser);
    EXPECT_FALSE(progress.isActive());
    EXPECT_EQ(progress.text(DlgLoadConfigProgress::kStep), "");
    EXPECT_EQ(progress.position(DlgLoadConfigProgress::kProgress), 0);
}

// A step reported too early has no window to go to. It must be dropped and not queued, so the
// handle is still 0 and the message queue is empty.
TEST_F(DlgLoadConfigProgressTest, NothingIsPostedBeforeTheWindowIsUp) {
    progress.setProgress(10, "Detecting proxy...");

    EXPECT_FALSE(progress.isActive());
    EXPECT_EQ(progress.getWindowHandle(), 0u);
    EXPECT_FALSE(system.peek(0));
}

// The loader's protocol: the window's loop on a thread of its own, steps from the loading
// thread, then deactivate and IDOK sent to the window, while the GUI thread runs its loop.
TEST_F(DlgLoadConfigProgressTest, LoadingThreadReportsStepsAndClosesTheWindow) {
    // These promises set the order between the threads: the loader starts once the window is up,
    // resets once the steps have been seen, and closes once the reset has been seen. Without them
    // a later step could overwrite a state before the test had looked at it.
    std::promise<void> windowUp;
    std::promise<void> stepsSeen;
    std::promise<void> resetSeen;
    backend.answerDialogs([&](Dialog& dialog) {
        // A promise can be set only once and throws on a second try, so only the progress window's
        // own template sets it.
        if (dialog.templateId() == DlgLoadConfigProgress::kTemplateId)
            windowUp.set_value();
        return Answer::KeepOpen;
    });
    std::atomic<int> result{0};
    std::atomic<bool> loopEnded{false};
    std::optional<intptr_t> closeAnswer;

    std::thread window([&] {
        LoadProgressView& view = progress;
        result = view.DoModal();
        loopEnded = true;
        // The flag alone sends no message, so the GUI loop is woken to test its condition again.
        // Otherwise it could go on sleeping after the window has closed.
        system.wake();
    });
    std::thread loader([&] {
        LoadProgressView& view = progress;
        if (windowUp.get_future().wait_for(kStepWait) != std::future_status::ready)
            return;
        EXPECT_TRUE(view.isActive());
        view.setProgress(10, "Detecting proxy...");
        view.setProgress(30, "Requesting configuration...");
        if (stepsSeen.get_future().wait_for(kStepWait) != std::future_status::ready)
            return;
        // Between two loads the loader goes inactive and then resets, which empties the step,
        // returns the bar to 0 and leaves the window active again.
        view.deactivate();
        view.reset();
        if (resetSeen.get_future().wait_for(kStepWait) != std::future_status::ready)
            return;
        // This must come before IDOK, which an active window ignores.
        view.deactivate();
        closeAnswer = system.send(view.getWindowHandle(), message::kCommand, IDOK);
    });

    // Waits for the second step, since the first may be replaced before the loop gets to look.
    // Text and position are both in the condition because they may not change together.
    system.runUntil([&] {
        return progress.text(DlgLoadConfigProgress::kStep) == "Requesting configuration..." &&
               progress.position(DlgLoadConfigProgress::kProgress) == 30;
    });
    EXPECT_EQ(progress.control(DlgLoadConfigProgress::kProgress)->rangeMax, DlgLoadConfigProgress::kRangeMax);
    stepsSeen.set_value();
    system.runUntil([&] {
        return progress.text(DlgLoadConfigProgress::kStep).empty() &&
               progress.position(DlgLoadConfigProgress::kProgress) == 0;
    });
    EXPECT_TRUE(progress.isActive());
    resetSeen.set_value();
    // The loop runs until the window's DoModal has returned, and only then are the threads joined.
    // Joining earlier would stop this loop while both threads still depend on it.
    system.runUntil([&] { return loopEnded.load(); });
    loader.join();
    window.join();

    EXPECT_EQ(result.load(), IDOK);
    EXPECT_TRUE(closeAnswer.has_value());
    EXPECT_FALSE(progress.isOpen());
}

} // namespace
