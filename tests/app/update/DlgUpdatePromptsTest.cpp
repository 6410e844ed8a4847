// test-label: unit
// The update questions: the service dialog names the action of its mode on its question and its
// OK button, the program upgrade dialog offers Install with Cancel in focus; each gives IDOK only
// for the action.
#include "app/update/DlgQuillon.h"
#include "app/update/DlgUpgradeClient.h"

#include "app/support/HeadlessDialogTest.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform::ui;

namespace {

// Adds nothing of its own; `system` and `answer` come from the base fixture.
class DlgUpdatePromptsTest : public HeadlessDialogTest {};

TEST_F(DlgUpdatePromptsTest, TheServiceDialogNamesTheActionOfItsMode) {
    struct Case {
        int mode;
        const char* question;
        const char* button;
    };
    const Case cases[] = {
        {DlgQuillon::kInstall,
         "A service needed by the Ambrel must be installed. Do you want to download and install this service "
         "now?",
         "Install"},
        {DlgQuillon::kStart,
         "A service needed by the Ambrel is no longer running. Do you want to start this service now?",
         "Start"},
        {DlgQuillon::kUpgrade,
         "A different version of the Quillon is available. Do you want to upgrade the Quillon now?",
         "Upgrade"},
    };
    // Three modes with two clicks each give six dialogs, so a result that is fixed per mode, or a
    // text that changes with the click, would fail.
    for (const Case& c : cases) {
        for (int click : {IDOK, IDCANCEL}) {
            SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(click));
            std::string question;
            std::string button;
            // The handler must be registered before DoModal, which returns only once the dialog
            // has ended. It copies the texts into locals while the dialog is open, and these
            // locals must outlive the DoModal call because they are captured by reference.
            answer(DlgQuillon::kTemplateId, [&](Dialog& dialog) {
                question = dialog.text(DlgQuillon::kQuestion);
                button = dialog.text(IDOK);
                dialog.userClicks(click);
            });
            DlgQuillon dialog(system, c.mode, 0);
            EXPECT_EQ(dialog.DoModal(), click);
            EXPECT_EQ(dialog.title(), "Quillon");
            EXPECT_EQ(question, c.question);
            EXPECT_EQ(button, c.button);
        }
    }
}

TEST_F(DlgUpdatePromptsTest, TheUpgradeDialogOffersInstallWithCancelInFocus) {
    for (int click : {IDOK, IDCANCEL}) {
        // Zero is neither IDOK nor IDCANCEL, so the focus check also fails if the handler did not
        // run.
        int focus = 0;
        std::string install;
        std::string note;
        answer(DlgUpgradeClient::kTemplateId, [&](Dialog& dialog) {
            // The focus is read before the click, which makes it the state the dialog opened with
            // and not an effect of the answer.
            focus = dialog.focus();
            install = dialog.text(IDOK);
            note = dialog.text(DlgUpgradeClient::kNote);
            dialog.userClicks(click);
        });
        DlgUpgradeClient dialog(system, 0);
        // DoModal has to give back the very button that was clicked, here for IDOK as well as for
        // IDCANCEL.
        EXPECT_EQ(dialog.DoModal(), click);
        EXPECT_EQ(dialog.title(), "Ambrel Upgrade");
        EXPECT_EQ(focus, IDCANCEL);
        EXPECT_EQ(install, "Install");
        EXPECT_EQ(note, "Note: The Ambrel will close to complete the install");
    }
}

} // namespace
