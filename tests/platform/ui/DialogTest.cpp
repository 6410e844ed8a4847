// test-label: unit
#include "UiHarness.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using namespace uitest;
using Answer = HeadlessBackend::Answer;

// Fails where the program's dialogs can: reading its input at start, or writing its answer.
class FailingDialog : public FormDialog {
public:
    using FormDialog::FormDialog;
    // Read while the dialog initializes, so it has to be set before DoModal. Left false, the
    // dialog opens normally and fails only when OK is clicked.
    bool failAtStart = false;

protected:
    // The base class initializes first, so the exception comes out of a form that is already set
    // up.
    void onInitDialog() override {
        FormDialog::onInitDialog();
        if (failAtStart)
            throw std::runtime_error("malformed record");
    }
    void onOK() override { throw std::runtime_error("answer too long"); }
};

class DialogTest : public testing::Test {
protected:
    Harness ui;
};

TEST_F(DialogTest, ControlsComeFromTheTemplateById) {
    FormDialog form(ui.system);
    // The script runs on the open dialog while DoModal is still in progress. It returns Done
    // without having ended the dialog, which counts as a cancel, hence the IDCANCEL below.
    ui.backend.answerDialogs([&](Dialog& open) {
        EXPECT_EQ(open.templateId(), kFormTemplate);
        EXPECT_EQ(open.title(), kFormTitle);
        EXPECT_TRUE(open.topmost());
        EXPECT_EQ(open.text(kUserEdit), "preset");
        EXPECT_EQ(open.text(kLockedEdit), "fixed");
        EXPECT_EQ(open.text(kRememberBox), "Do not show again");
        EXPECT_EQ(open.items(kMethodList), (std::vector<std::string>{"Password", "Certificate"}));
        EXPECT_EQ(open.selection(kMethodList), 0);
        EXPECT_FALSE(open.shown(kNoteText));
        EXPECT_TRUE(open.shown(kUserEdit));
        EXPECT_EQ(open.rect(kUserEdit), (Rect{60, 30, 120, 12}));
        EXPECT_FALSE(open.hasControl(9999));
        // An id the template lacks reads as empty text instead of failing.
        EXPECT_EQ(open.text(9999), "");
        return Answer::Done;
    });
    EXPECT_EQ(form.DoModal(), IDCANCEL);
    EXPECT_EQ(ui.backend.dialogsOpened(), std::vector<int>{kFormTemplate});
}

TEST_F(DialogTest, TypingAndClicksGiveTheDialogsResults) {
    FormDialog form(ui.system);
    ui.backend.answerDialogs([](Dialog& open) {
        EXPECT_TRUE(open.userTypes(kUserEdit, "alice"));
        EXPECT_TRUE(open.userTypes(kPasswordEdit, "s3cret"));
        EXPECT_TRUE(open.userSelects(kMethodList, 1));
        EXPECT_TRUE(open.userClicks(kRememberBox));
        EXPECT_TRUE(open.userClicks(IDOK));
        return Answer::Done;
    });
    EXPECT_EQ(form.DoModal(), IDOK);
    EXPECT_EQ(form.user, "alice");
    EXPECT_EQ(form.password, "s3cret");
    EXPECT_EQ(form.method, 1);
    EXPECT_TRUE(form.remember);
    // One notification for each input, in the order the script gave them, with the click on OK
    // last.
    const std::vector<std::pair<int, uint16_t>> expected = {{kUserEdit, notification::kEditChanged},
                                                            {kPasswordEdit, notification::kEditChanged},
                                                            {kMethodList, notification::kSelectionChanged},
                                                            {kRememberBox, notification::kClicked},
                                                            {IDOK, notification::kClicked}};
    EXPECT_EQ(form.notifications, expected);
    // The dialog's own copy of the password is gone with its window; other texts stay readable.
    EXPECT_EQ(form.text(kPasswordEdit), "");
    EXPECT_EQ(form.text(kUserEdit), "alice");
}

TEST_F(DialogTest, UserInputIsRefusedWhereAUserCouldNotGive) {
    FormDialog form(ui.system);
    ui.backend.answerDialogs([](Dialog& open) {
        EXPECT_FALSE(open.userTypes(kLockedEdit, "x"));  // read-only
        EXPECT_FALSE(open.userTypes(kRememberBox, "x")); // no edit
        EXPECT_FALSE(open.userSelects(kMethodList, 2));  // no such entry
        EXPECT_FALSE(open.userClicks(kNoteText));        // hidden
        // The edit accepts typing until this call, as the previous test shows, so the refusal that
        // follows comes from the disabled state alone.
        open.enable(kUserEdit, false);
        EXPECT_FALSE(open.userTypes(kUserEdit, "mallory")); // disabled
        open.show(kPasswordEdit, false);
        EXPECT_FALSE(open.userTypes(kPasswordEdit, "x")); // hidden
        EXPECT_FALSE(open.userClicks(4711));              // unknown
        return Answer::Done;
    });
    EXPECT_EQ(form.DoModal(), IDCANCEL);
    EXPECT_EQ(form.text(kLockedEdit), "fixed");
    EXPECT_EQ(form.text(kUserEdit), "preset");
    // Refused input must leave no trace: neither a changed text nor a notification.
    EXPECT_TRUE(form.notifications.empty());
}

TEST_F(DialogTest, ADialogThatRefusesOkIsCancelledWhenTheScriptEnds) {
    FormDialog form(ui.system);
    ui.backend.answerDialogs([](Dialog& open) {
        open.userTypes(kUserEdit, "");
        // With the user name emptied, the click is still delivered and returns true, but the
        // dialog stays open. Only the end of the script cancels it.
        EXPECT_TRUE(open.userClicks(IDOK));
        EXPECT_TRUE(open.isOpen());
        return Answer::Done;
    });
    EXPECT_EQ(form.DoModal(), IDCANCEL);
    EXPECT_EQ(form.user, "");
}

TEST_F(DialogTest, WithoutAnAnswerEveryDialogCancels) {
    FormDialog form(ui.system);
    EXPECT_EQ(form.DoModal(), IDCANCEL);
    EXPECT_TRUE(ui.system.findWindows(kFormTitle).empty());
}

TEST_F(DialogTest, ADialogEndedAtItsStartGivesItsResult) {
    FormDialog form(ui.system);
    // No script is installed, and an unanswered dialog gives IDCANCEL, so the IDOK below can only
    // be the result set during initialization.
    form.endAtStart = true;
    EXPECT_EQ(form.DoModal(), IDOK);
    EXPECT_FALSE(form.isOpen());
}

TEST_F(DialogTest, AWorkersDoModalRunsOnTheGuiThreadAnsweredByTheScript) {
    FormDialog form(ui.system);
    ui.backend.answerDialogs([](Dialog& open) {
        open.userTypes(kUserEdit, "bob");
        open.userClicks(IDOK);
        return Answer::Done;
    });
    int result = 0;
    std::thread::id workerId;
    // The lambda runs on a worker while this thread serves the windows. The locals it writes are
    // read only after runBeside has returned, so they need no lock.
    ui.runBeside([&] {
        workerId = std::this_thread::get_id();
        result = form.DoModal();
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(form.user, "bob");
    // Without a recorded thread the loop below would check nothing and still pass.
    ASSERT_FALSE(form.handlerThreads.empty());
    for (std::thread::id id : form.handlerThreads)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_NE(workerId, std::this_thread::get_id());
}

TEST_F(DialogTest, AWorkersDoModalAnsweredByTheGuiThread) {
    FormDialog form(ui.system);
    // The script leaves it open; the GUI thread's own code answers, as the session controller
    // sends its command to a prompt.
    ui.backend.answerDialogs([&](Dialog& open) {
        // Posted instead of run at once, so that the script returns KeepOpen first and the answer
        // arrives while the dialog waits. The window id is copied into the task because the task
        // runs after the script's call has ended.
        ui.system.postTask([&, window = open.windowId()] {
            ASSERT_EQ(ui.system.findWindows(kFormTitle), std::vector<WindowId>{window});
            form.userTypes(kUserEdit, "carol");
            // The click travels as a message addressed by window id, the way code without access
            // to the dialog object would answer it.
            ui.system.post(window, message::kCommand, makeCommand(IDOK, notification::kClicked));
        });
        return Answer::KeepOpen;
    });
    int result = 0;
    ui.runBeside([&] { result = form.DoModal(); });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(form.user, "carol");
}

TEST_F(DialogTest, ACancelCommandSentFromAnotherThreadEndsTheDialog) {
    FormDialog form(ui.system);
    // Carries the window id from the GUI thread to the canceller, which blocks on the future until
    // the dialog is up. A promise can be set only once, which holds because a single dialog opens
    // here.
    std::promise<WindowId> shown;
    ui.backend.answerDialogs([&](Dialog& open) {
        shown.set_value(open.windowId());
        return Answer::KeepOpen;
    });
    int result = 0;
    std::optional<intptr_t> sent;
    WindowId window = 0;
    ui.runBeside([&] {
        // A second worker, as the fetcher's, sends the cancel once the prompt is up.
        std::thread canceller([&] {
            window = shown.get_future().get();
            sent = ui.system.send(window, message::kCommand, IDCANCEL);
        });
        result = form.DoModal();
        // Joined before the lambda ends: destroying a joinable thread terminates the program, and
        // window and sent must be written before the checks read them.
        canceller.join();
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(sent.has_value());
    EXPECT_NE(window, 0u);
    EXPECT_FALSE(ui.system.isWindow(window));
}

TEST_F(DialogTest, CancelAllEndsEveryOpenDialogOfThatTitle) {
    FormDialog first(ui.system);
    FormDialog second(ui.system);
    FormDialog other(ui.system, "Ambrel Message");
    // One count per dialog. If cancelAll ran before all three were up, it could find fewer than
    // the two it is expected to end.
    std::latch allShown(3);
    ui.backend.answerDialogs([&](Dialog&) {
        allShown.count_down();
        return Answer::KeepOpen;
    });
    int results[3] = {0, 0, 0};
    int cancelled = -1;
    ui.runBeside([&] {
        // Each DoModal blocks its caller, so three dialogs open at the same time need three
        // threads.
        std::thread a([&] { results[0] = first.DoModal(); });
        std::thread b([&] { results[1] = second.DoModal(); });
        std::thread c([&] { results[2] = other.DoModal(); });
        allShown.wait();
        // The first two forms have the default title and the third has its own, so this ends two.
        // Their threads can then be joined while the third dialog is still open.
        cancelled = ui.system.cancelAll(kFormTitle);
        a.join();
        b.join();
        // Has to come before c.join(), which would otherwise wait for a dialog that nobody
        // answers.
        EXPECT_EQ(ui.system.cancelAll("Ambrel Message"), 1);
        c.join();
    });
    EXPECT_EQ(cancelled, 2);
    EXPECT_EQ(results[0], IDCANCEL);
    EXPECT_EQ(results[1], IDCANCEL);
    EXPECT_EQ(results[2], IDCANCEL);
    EXPECT_EQ(ui.system.cancelAll(kFormTitle), 0);
}

TEST_F(DialogTest, ClosingModeEndsOpenDialogsAndAnswersLaterOnesAtOnce) {
    FormDialog open(ui.system);
    ui.backend.answerDialogs([&](Dialog&) {
        // Posted so that the script returns first and closing mode begins while the dialog is open
        // and waiting.
        ui.system.postTask([&] { ui.system.enterClosingMode(); });
        return Answer::KeepOpen;
    });
    EXPECT_EQ(open.DoModal(), IDCANCEL);
    EXPECT_TRUE(ui.system.closing());

    // Replaces the first script. It runs only if a dialog still opens, which is the failure to
    // report.
    ui.backend.answerDialogs([](Dialog& later) {
        ADD_FAILURE() << "dialog " << later.templateId() << " opened in closing mode";
        return Answer::Done;
    });
    FormDialog onGui(ui.system);
    EXPECT_EQ(onGui.DoModal(), IDCANCEL);
    // A worker's call returns without the GUI thread running its loop at all.
    FormDialog onWorker(ui.system);
    int result = 0;
    std::thread worker([&] { result = onWorker.DoModal(); });
    worker.join();
    EXPECT_EQ(result, IDCANCEL);
    // Only the first dialog reached the back-end; the two later calls were answered without
    // opening a window.
    EXPECT_EQ(ui.backend.dialogsOpened().size(), 1u);
}

TEST_F(DialogTest, ClosingModeFromAnotherThreadReleasesAWaitingWorker) {
    FormDialog form(ui.system);
    // Holds the closer back until the dialog is up, so that closing mode has to end an open dialog
    // and not merely turn down a new one.
    std::latch shown(1);
    ui.backend.answerDialogs([&](Dialog&) {
        shown.count_down();
        return Answer::KeepOpen;
    });
    int result = 0;
    ui.runBeside([&] {
        std::thread closer([&] {
            shown.wait();
            ui.system.enterClosingMode();
        });
        result = form.DoModal();
        closer.join();
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(DialogTest, ANestedDialogOnTheGuiThreadRunsItsOwnLoop) {
    FormDialog outer(ui.system);
    FormDialog inner(ui.system, "Ambrel Message");
    int innerResult = 0;
    ui.backend.answerDialogs([&](Dialog& open) {
        // The same script answers both dialogs and tells them apart by address. The outer dialog's
        // turn calls DoModal on the inner one, which enters the script again, and clicks its own
        // OK only after that call has returned.
        if (&open == &outer) {
            innerResult = inner.DoModal(); // nests while outer is up
            open.userClicks(IDOK);
        } else {
            open.userClicks(IDOK);
        }
        return Answer::Done;
    });
    EXPECT_EQ(outer.DoModal(), IDOK);
    EXPECT_EQ(innerResult, IDOK);
    EXPECT_EQ(ui.backend.dialogsOpened(), (std::vector<int>{kFormTemplate, kFormTemplate}));
}

TEST_F(DialogTest, AnErrorOfAModalDialogReachesTheCallerOfDoModal) {
    ui.backend.answerDialogs([](Dialog& open) {
        open.userClicks(IDOK);
        return Answer::Done;
    });
    // In the first round the script's click on OK makes onOK throw; in the second onInitDialog
    // throws before the dialog can be answered. Both must leave the dialog closed.
    for (bool atStart : {false, true}) {
        FailingDialog failing(ui.system);
        failing.failAtStart = atStart;
        std::string caught;
        ui.runBeside([&] {
            // The handler throws on the GUI thread, yet the exception has to come out of DoModal
            // on the worker that called it.
            try {
                failing.DoModal();
            } catch (const std::runtime_error& error) {
                caught = error.what();
            }
        });
        EXPECT_EQ(caught, atStart ? "malformed record" : "answer too long");
        EXPECT_FALSE(failing.isOpen());
        // On the GUI thread too, and the loop goes on serving the next dialog.
        EXPECT_THROW(failing.DoModal(), std::runtime_error);
    }
    FormDialog next(ui.system);
    EXPECT_EQ(next.DoModal(), IDOK);
}

TEST_F(DialogTest, ModelessDialogsStayUntilDestroyed) {
    FormDialog status(ui.system, "Status");
    ASSERT_TRUE(status.create());
    // A second create is refused while the window exists.
    EXPECT_FALSE(status.create());
    EXPECT_TRUE(status.isVisible());
    status.showWindow(false);
    EXPECT_FALSE(status.isVisible());
    // Serves whatever is queued while the window is hidden, to show that hiding does not lead to
    // closing.
    ui.system.processPending();
    EXPECT_TRUE(status.isOpen());
    // Closing mode and cancelAll end modal dialogs only.
    EXPECT_EQ(ui.system.cancelAll("Status"), 0);
    EXPECT_TRUE(status.isOpen());
    status.destroyWindow();
    EXPECT_FALSE(status.isOpen());
    EXPECT_TRUE(ui.system.findWindows("Status").empty());
}

TEST_F(DialogTest, TextExtentLetsADialogGrowForLongText) {
    FormDialog alert(ui.system);
    const int width = 215;
    std::string twelve;
    for (int line = 0; line < 12; ++line)
        twelve += "line " + std::to_string(line) + "\r\n";
    // Cuts the last line break, two characters, so that the text has twelve lines and not an empty
    // thirteenth.
    twelve.resize(twelve.size() - 2);
    const TextExtent tall = alert.measureText(twelve, width);
    EXPECT_EQ(tall.lines, 12);
    // Each line is 8 high, so twelve lines give 96.
    EXPECT_EQ(tall.height, 12 * 8);
    const TextExtent one = alert.measureText("Connection failed.", width);
    EXPECT_EQ(one.lines, 1);
    EXPECT_EQ(one.height, 8);
    // A line longer than the control wraps.
    EXPECT_EQ(alert.measureText(std::string(60, 'x'), width).lines, 2);
    // Empty text still takes up one line.
    EXPECT_EQ(alert.measureText("", width).lines, 1);
    // The third argument asks for bold, which has to measure wider than the same text without it.
    EXPECT_GT(alert.measureText("Bold", 0, true).width, alert.measureText("Bold", 0).width);
}

TEST_F(DialogTest, StringsComeFromTheProgramsTable) {
    EXPECT_EQ(Dialog::loadString(48019), "Ambrel Warning");
    // An id without an entry gives an empty string, not an error.
    EXPECT_EQ(Dialog::loadString(1), "");
}

} // namespace
