// test-label: unit
#include "app/dialogs/DlgConnectionAlert.h"

#include "app/support/HeadlessDialogTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace platform::ui;

namespace {

// Checks that the connection warning shows its message and returns the button the user chose, once
// for accept and once for deny.
class DlgConnectionAlertTest : public HeadlessDialogTest {};

TEST_F(DlgConnectionAlertTest, ShowsItsCopyOfTheMessageAndGivesTheChoice) {
    for (const int button : {IDOK, IDCANCEL}) {
        std::string shown;
        answer(DlgConnectionAlert::kTemplateId, [&](Dialog& dialog) {
            shown = dialog.text(DlgConnectionAlert::kMessage);
            dialog.userClicks(button);
        });
        auto message = std::make_unique<std::string>("10.0.0.7 wants to connect to port 445.");
        DlgConnectionAlert alert(system, *message, 0);
        // The caller's string is destroyed before the dialog opens. A dialog that kept a reference
        // instead of a copy would read freed memory here.
        message.reset();

        EXPECT_EQ(alert.DoModal(), button);
        EXPECT_EQ(shown, "10.0.0.7 wants to connect to port 445.");
    }
}

} // namespace
