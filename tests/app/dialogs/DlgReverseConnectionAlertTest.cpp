// test-label: unit
#include "app/dialogs/DlgReverseConnectionAlert.h"

#include "app/support/HeadlessDialogTest.h"

#include <gtest/gtest.h>

#include <functional>

using namespace platform::ui;

namespace {

// Checks the warning about an incoming connection: the four texts it shows, the result of each way
// of leaving it, and when the choice to always trust is reported. Every test scripts the user,
// runs DoModal on the shared alert member and then reads getAlwaysTrust(). The last one does so
// from a worker thread through the prompt interface.
class DlgReverseConnectionAlertTest : public HeadlessDialogTest {
protected:
    DlgReverseConnectionAlert alert{
        system, "The Access Point wants to connect.", "ap.example.com", "10.1.2.3", "192.168.0.10:3389 (TCP)",
        0};
};

TEST_F(DlgReverseConnectionAlertTest, ShowsTheFourTexts) {
    answer(DlgReverseConnectionAlert::kTemplateId, [](Dialog& dialog) {
        EXPECT_EQ(dialog.text(DlgReverseConnectionAlert::kMessage), "The Access Point wants to connect.");
        EXPECT_EQ(dialog.text(DlgReverseConnectionAlert::kAccessPoint), "ap.example.com");
        EXPECT_EQ(dialog.text(DlgReverseConnectionAlert::kSource), "10.1.2.3");
        EXPECT_EQ(dialog.text(DlgReverseConnectionAlert::kDestination), "192.168.0.10:3389 (TCP)");
        dialog.userClicks(IDOK);
    });

    EXPECT_EQ(alert.DoModal(), IDOK);
    EXPECT_EQ(opened(DlgReverseConnectionAlert::kTemplateId), 1);
}

// The choice counts only when the box is ticked and the dialog is accepted. Denying or closing
// with the box ticked must report false, or a refusal would leave lasting trust behind.
TEST_F(DlgReverseConnectionAlertTest, AlwaysTrustOnlyWithAccept) {
    struct Case {
        const char* name;
        bool tick;
        std::function<void(Dialog&)> end;
        int result;
        bool alwaysTrust;
    };
    const Case cases[] = {
        {"accept ticked", true, [](Dialog& d) { d.userClicks(IDOK); }, IDOK, true},
        {"accept", false, [](Dialog& d) { d.userClicks(IDOK); }, IDOK, false},
        {"deny ticked", true, [](Dialog& d) { d.userClicks(IDCANCEL); }, IDCANCEL, false},
        {"close box ticked", true, [](Dialog& d) { d.userCloses(); }, IDCANCEL, false},
    };
    // The same alert is run four times on purpose. The first case leaves the choice at true, so
    // the second passes only if each run sets it afresh.
    for (const Case& c : cases) {
        answer(DlgReverseConnectionAlert::kTemplateId, [&c](Dialog& dialog) {
            dialog.userChecks(DlgReverseConnectionAlert::kAlwaysTrust, c.tick);
            c.end(dialog);
        });
        EXPECT_EQ(alert.DoModal(), c.result) << c.name;
        EXPECT_EQ(alert.getAlwaysTrust(), c.alwaysTrust) << c.name;
    }
}

TEST_F(DlgReverseConnectionAlertTest, WorkerThreadPromptIsAnsweredWhileTheGuiLoopRuns) {
    answer(DlgReverseConnectionAlert::kTemplateId, [](Dialog& dialog) {
        dialog.userChecks(DlgReverseConnectionAlert::kAlwaysTrust, true);
        dialog.userClicks(IDOK);
    });
    ReverseConnectionPrompt& prompt = alert;

    // DoModal is called on the worker while this thread runs the GUI loop that answers it. The
    // choice is read afterwards, when the worker has handed back its result.
    EXPECT_EQ(runOnWorker([&] { return prompt.DoModal(); }), IDOK);
    EXPECT_TRUE(alert.getAlwaysTrust());
}

} // namespace
