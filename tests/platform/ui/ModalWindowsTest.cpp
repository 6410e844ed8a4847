// test-label: unit
#include "UiHarness.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PopupMenu.h"
#include "platform/ui/TextViewer.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace uitest;

// Checks message boxes, popup menus and the text viewer against a headless back-end, which answers
// from a script or with a default and records what was shown. Calls made on a worker are answered
// on the GUI thread while runBeside serves it. In closing mode the boxes and menus return their
// cancel result without being shown.
class ModalWindowsTest : public testing::Test {
protected:
    Harness ui;
};

TEST_F(ModalWindowsTest, AMessageBoxWithoutAnAnswerGivesItsCancelChoice) {
    const struct {
        uint32_t flags;
        int result;
    } table[] = {
        {MB_OK | MB_ICONWARNING, IDOK},
        {MB_OKCANCEL, IDCANCEL},
        {MB_YESNO | MB_ICONINFORMATION, IDNO},
    };
    // No script is installed, so each box falls back on its own way out: IDNO for a yes/no box,
    // and IDOK where OK is the only button.
    for (const auto& row : table)
        EXPECT_EQ(messageBox(ui.system, 0, "text", "Ambrel", row.flags), row.result) << row.flags;
}

TEST_F(ModalWindowsTest, AWorkersMessageBoxIsAnsweredOnTheGuiThread) {
    std::thread::id answeredOn;
    ui.backend.answerMessageBoxes([&](const MessageBoxRequest& request) {
        answeredOn = std::this_thread::get_id();
        EXPECT_EQ(request.text, "Restart now?");
        EXPECT_EQ(request.caption, "Ambrel");
        return IDYES;
    });
    int result = 0;
    ui.runBeside([&] { result = messageBox(ui.system, 0, "Restart now?", "Ambrel", MB_YESNO); });
    EXPECT_EQ(result, IDYES);
    EXPECT_EQ(answeredOn, std::this_thread::get_id());
    // Stops the test here if nothing was recorded, since the lines below index the first entry.
    ASSERT_EQ(ui.backend.messageBoxes().size(), 1u);
    EXPECT_EQ(ui.backend.messageBoxes()[0].request.flags, MB_YESNO);
    EXPECT_EQ(ui.backend.messageBoxes()[0].result, IDYES);
}

TEST_F(ModalWindowsTest, InClosingModeModalWindowsAnswerAtOnce) {
    ui.backend.answerMessageBoxes([](const MessageBoxRequest&) {
        ADD_FAILURE() << "a box opened in closing mode";
        return IDYES;
    });
    ui.system.enterClosingMode();
    EXPECT_EQ(messageBox(ui.system, 0, "text", "Ambrel", MB_YESNO), IDNO);
    int result = 0;
    std::thread worker([&] { result = messageBox(ui.system, 0, "text", "Ambrel", MB_OKCANCEL); });
    // Joining directly, with no loop running on this thread, works only because the box is
    // answered without the GUI thread.
    worker.join();
    EXPECT_EQ(result, IDCANCEL);
    PopupMenu menu;
    menu.append(57665, "Exit");
    EXPECT_EQ(menu.track(ui.system, 0), 0u);
}

TEST_F(ModalWindowsTest, TrackGivesTheChosenCommandOnlyWhenItCanBeChosen) {
    PopupMenu menu;
    menu.append(40010, "Preferences ...", MenuItem::kDisabled);
    menu.appendSeparator();
    // The entry that opens the submenu has command 0; only the item inside it can be chosen.
    MenuItem favorites{0, "Favorites", 0, {}};
    favorites.submenu.push_back(MenuItem{40009, "Manage ...", 0, {}});
    menu.items().push_back(favorites);
    menu.append(57665, "Exit");
    const struct {
        uint32_t chosen;
        uint32_t result;
    } table[] = {{57665, 57665}, {40009, 40009}, {40010, 0}, {12345, 0}, {0, 0}};
    // 57665 and 40009 come back unchanged, the second from inside the submenu. The disabled 40010,
    // the absent 12345 and 0 all give 0.
    for (const auto& row : table) {
        ui.backend.answerMenus([&](const PopupMenu& shown) {
            EXPECT_EQ(shown.items().size(), 4u);
            return row.chosen;
        });
        EXPECT_EQ(menu.track(ui.system, 0), row.result) << row.chosen;
    }
    ASSERT_NE(menu.findCommand(40009), nullptr);
    EXPECT_EQ(menu.findCommand(40009)->text, "Manage ...");
    // Favorites carries command 0, yet a search for 0 finds nothing.
    EXPECT_EQ(menu.findCommand(0), nullptr);
}

TEST_F(ModalWindowsTest, TheTextViewerShowsItsTextUntilClosed) {
    ui.runBeside([&] { showText(ui.system, 0, "Licence", "line 1\nline 2"); });
    ASSERT_EQ(ui.backend.textsShown().size(), 1u);
    EXPECT_EQ(ui.backend.textsShown()[0].title, "Licence");
    EXPECT_EQ(ui.backend.textsShown()[0].text, "line 1\nline 2");
}

} // namespace
