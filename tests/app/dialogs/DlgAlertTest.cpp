// test-label: unit
#include "app/dialogs/DlgAlert.h"

#include "app/support/HeadlessDialogTest.h"
#include "base/ezo/CEzoResourceLoader.h"
#include "base/ezo/Ezo.h"
#include "fixtures/log/RecordedLogLines.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace platform::ui;

namespace {

// Puts the process-wide switch back, so that one test's disabling does not silence the others.
struct AlertsEnabledAgain {
    // Being a destructor, it also runs when an assertion ends the test early.
    ~AlertsEnabledAgain() { DlgAlert::enableAlerts(true); }
};

std::string lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "line " + std::to_string(i) + (i < count ? "\r\n" : "");
    return text;
}

class DlgAlertTest : public HeadlessDialogTest {
protected:
    static void SetUpTestSuite() { CEzoResourceLoader().LoadEzoMsg(nullptr, 1, 65535, false); }

    // The user reads the alert and presses OK, ticking "Do not show again" when asked to.
    void userPressesOk(bool tick = false) {
        // Tests that expect no window set this answer too: an unexpected one is then closed and
        // shows up in opened(). The two fields change only when a dialog opens, so otherwise they
        // keep the values of the one before.
        answer(DlgAlert::kTemplateId, [this, tick](Dialog& dialog) {
            shownText = dialog.text(DlgAlert::kMessage);
            checkBoxShown = dialog.shown(DlgAlert::kDoNotShowAgain);
            if (tick)
                dialog.userChecks(DlgAlert::kDoNotShowAgain, true);
            dialog.userClicks(IDOK);
        });
    }

    std::string shownText;
    bool checkBoxShown = false;
};

TEST_F(DlgAlertTest, SilentCodeIsNeitherShownNorLogged) {
    RecordedLogLines log;
    userPressesOk();
    DlgAlert alert(system, Ezo(666), true, 0, true);

    // A suppressed alert returns IDOK as well, so the caller cannot tell it from one the user
    // confirmed.
    EXPECT_EQ(alert.DoModal(), IDOK);
    EXPECT_EQ(opened(DlgAlert::kTemplateId), 0);
    // The empty log sets the silent code apart from suppressed and disabled alerts, which are
    // still logged.
    EXPECT_EQ(log.all(), "");
}

TEST_F(DlgAlertTest, GenericServerFailureIsOnlyLoggedAndNotRemembered) {
    RecordedLogLines log;
    userPressesOk();
    DlgAlert alert(system, Ezo(1000000), true, 0, true);

    EXPECT_EQ(alert.DoModal(), IDOK);
    EXPECT_EQ(opened(DlgAlert::kTemplateId), 0);
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "General server failure (1000000)"));
    EXPECT_FALSE(DlgAlert::isSuppressed("1000000"));
}

TEST_F(DlgAlertTest, SuppressedCodeSilencesItsErrorAndItsNumericText) {
    RecordedLogLines log;
    userPressesOk();
    // The suppressed keys belong to the class, not to a dialog, and no test here takes one back.
    // Tests that suppress a code therefore each use a different one.
    DlgAlert::suppressErrorCode(5030010);

    DlgAlert fromError(system, Ezo(5030010), true, 0, true);
    DlgAlert fromText(system, "5030010", 0, false);
    // The key of this text is its leading number, 5030010, so suppressing the code silences it
    // although the rest of the text differs.
    DlgAlert fromLongerText(system, "5030010 closed while sending", 0, false);

    EXPECT_EQ(fromError.DoModal(), IDOK);
    EXPECT_EQ(fromText.DoModal(), IDOK);
    EXPECT_EQ(fromLongerText.DoModal(), IDOK);
    EXPECT_EQ(opened(DlgAlert::kTemplateId), 0);
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "(5030010)"));
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "5030010 closed while sending"));
}

TEST_F(DlgAlertTest, DoNotShowAgainSilencesTheSameTextLater) {
    userPressesOk(true);
    const std::string text = fresh("The favorites could not be saved.");
    DlgAlert first(system, text, 0, true);
    DlgAlert second(system, text, 0, true);
    // All three dialogs are built before the first one is shown. The second can only stay closed
    // if DoModal, and not the constructor, looks up what is suppressed.
    DlgAlert other(system, fresh("The favorites could not be read."), 0, true);

    EXPECT_EQ(first.DoModal(), IDOK);
    EXPECT_TRUE(checkBoxShown);
    EXPECT_EQ(second.DoModal(), IDOK);
    EXPECT_EQ(opened(DlgAlert::kTemplateId), 1);
    userPressesOk();
    EXPECT_EQ(other.DoModal(), IDOK);
    EXPECT_EQ(opened(DlgAlert::kTemplateId), 2);
}

TEST_F(DlgAlertTest, TickingAndUntickingSuppressesNothing) {
    answer(DlgAlert::kTemplateId, [](Dialog& dialog) {
        // Only the state of the box when the alert closes counts, not that it was ticked in
        // between.
        dialog.userChecks(DlgAlert::kDoNotShowAgain, true);
        dialog.userChecks(DlgAlert::kDoNotShowAgain, false);
        dialog.userClicks(IDOK);
    });
    DlgAlert alert(system, Ezo(5030040), true, 0, true);

    EXPECT_EQ(alert.DoModal(), IDOK);
    EXPECT_FALSE(DlgAlert::isSuppressed("5030040"));
}

TEST_F(DlgAlertTest, DisabledAlertsShowNothingWhateverTheCode) {
    AlertsEnabledAgain restore;
    RecordedLogLines log;
    userPressesOk();

    // The switch returns its previous state: true here, and false when it is turned on again at
    // the end.
    EXPECT_TRUE(DlgAlert::enableAlerts(false));
    for (uint32_t code : {0u, 5030008u, 1032045u, 4242u}) {
        DlgAlert alert(system, Ezo(code), true, 0, true);
        EXPECT_EQ(alert.DoModal(), IDOK) << code;
    }
    DlgAlert fromText(system, "Client updated to latest version.", 0, false);
    EXPECT_EQ(fromText.DoModal(), IDOK);
    EXPECT_EQ(opened(DlgAlert::kTemplateId), 0);
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "Client updated to latest version."));
    EXPECT_FALSE(DlgAlert::enableAlerts(true));
}

TEST_F(DlgAlertTest, MessageAndCheckBoxFollowTheConstructor) {
    struct Case {
        const char* name;
        // A function and not a finished dialog: each row builds its own when its turn comes, on
        // the window system of the running test.
        std::function<std::unique_ptr<DlgAlert>(WindowSystem&)> make;
        std::string text;
        bool checkBox;
    };
    // Code 4711001 has no text, so the code becomes the message and is not appended a second time.
    // For 5030008 the first flag decides whether " (5030008)" follows the text, and the last one
    // whether the check box is shown.
    const Case cases[] = {
        {"empty message shows the code once",
         [](WindowSystem& s) { return std::make_unique<DlgAlert>(s, Ezo(4711001), true, 0, true); },
         "4711001", true},
        {"code appended",
         [](WindowSystem& s) { return std::make_unique<DlgAlert>(s, Ezo(5030008), true, 0, true); },
         "Could not connect to server (5030008)", true},
        {"code not appended",
         [](WindowSystem& s) { return std::make_unique<DlgAlert>(s, Ezo(5030008), false, 0, false); },
         "Could not connect to server", false},
        {"text",
         [](WindowSystem& s) {
             return std::make_unique<DlgAlert>(s, std::string("Empty display name.\r\n"), 0, false);
         },
         "Empty display name.\r\n", false},
    };
    userPressesOk();
    for (const Case& c : cases) {
        // The dialog is a temporary that is gone after this statement, so its text and check box
        // are compared through the copies made while it was open.
        EXPECT_EQ(c.make(system)->DoModal(), IDOK) << c.name;
        EXPECT_EQ(shownText, c.text) << c.name;
        EXPECT_EQ(checkBoxShown, c.checkBox) << c.name;
    }
}

TEST_F(DlgAlertTest, MessageIsLoggedAsTextAtItsLevel) {
    RecordedLogLines log;
    userPressesOk();
    DlgAlert warning(system, "100% of %s failed %n", 0, false);
    DlgAlert notice(system, "Client updated to latest version.", 0, false);
    // The icon decides the log level: with the program icon the message is information, with the
    // default one it is an error.
    notice.setIcon(icon::kProgram);

    warning.DoModal();
    notice.DoModal();

    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "100% of %s failed %n"));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "Client updated to latest version."));
    EXPECT_FALSE(log.has(LOG_LEVEL_ERROR, "Client updated to latest version."));
}

TEST_F(DlgAlertTest, KeyIsTheCodeALargeLeadingNumberOrTheText) {
    struct Case {
        int32_t code;
        const char* message;
        const char* key;
    };
    // A nonzero code wins over the message. Otherwise a leading number counts only above 10000:
    // "10001" is a key by itself, while "10000 exactly" and "-20000 below zero" are kept as whole
    // texts. This way "5030010 closed" shares its key with the code 5030010.
    const Case cases[] = {
        {42, "anything", "42"},
        {0, "5030010", "5030010"},
        {0, "5030010 closed", "5030010"},
        {0, "10001", "10001"},
        {0, "10000 exactly", "10000 exactly"},
        {0, "no number", "no number"},
        {0, "", ""},
        {0, "-20000 below zero", "-20000 below zero"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DlgAlert::keyOf(c.code, c.message), c.key) << c.message;
}

TEST_F(DlgAlertTest, LongMessageMakesTheDialogTaller) {
    struct Case {
        int lineCount;
        bool grows;
    };
    for (const Case c : {Case{1, false}, Case{12, true}}) {
        userPressesOk();
        DlgAlert alert(system, lines(c.lineCount), 0, true);
        // Positions and sizes are taken before DoModal, which changes them.
        const Rect edit = alert.rect(DlgAlert::kMessage);
        const Rect box = alert.rect(DlgAlert::kDoNotShowAgain);
        const Rect ok = alert.rect(IDOK);
        const int height = alert.height();
        // The height the text needs at the present width, less the height of the edit field. If
        // the text needs 100 and the field has 40, then 60 are missing: the field and the dialog
        // grow by 60, and the check box and the button move down by 60.
        const int extra = alert.measureText(lines(c.lineCount), edit.width).height - edit.height;

        EXPECT_EQ(alert.DoModal(), IDOK);
        // Makes sure that the chosen line counts really cover both cases on the font in use.
        EXPECT_EQ(extra > 0, c.grows) << c.lineCount;
        // A text that needs less room than the field gives a negative extra, but the dialog never
        // shrinks: everything stays where it was.
        const int moved = c.grows ? extra : 0;
        EXPECT_EQ(alert.rect(DlgAlert::kMessage), (Rect{edit.x, edit.y, edit.width, edit.height + moved}));
        EXPECT_EQ(alert.height(), height + moved);
        EXPECT_EQ(alert.rect(DlgAlert::kDoNotShowAgain), (Rect{box.x, box.y + moved, box.width, box.height}));
        EXPECT_EQ(alert.rect(IDOK), (Rect{ok.x, ok.y + moved, ok.width, ok.height}));
    }
}

TEST_F(DlgAlertTest, HugeMessageStopsGrowingAndScrolls) {
    userPressesOk();
    DlgAlert alert(system, lines(500), 0, true);

    alert.DoModal();

    // Past the limit the field stops at the maximum, and the rest of the text is reached with the
    // scroll bar.
    EXPECT_EQ(alert.rect(DlgAlert::kMessage).height, DlgAlert::kMaxMessageHeight);
    EXPECT_TRUE(alert.control(DlgAlert::kMessage)->has(style::kVerticalScroll));
}

TEST_F(DlgAlertTest, WorkerThreadAlertIsAnsweredWhileTheGuiLoopRuns) {
    userPressesOk(true);
    DlgAlert alert(system, Ezo(5030041), true, 0, true);

    EXPECT_EQ(runOnWorker([&] { return alert.DoModal(); }), IDOK);
    // The tick made for the worker's alert is seen from this thread, because the suppressed keys
    // are shared by the whole process.
    EXPECT_TRUE(DlgAlert::isSuppressed("5030041"));
}

} // namespace
