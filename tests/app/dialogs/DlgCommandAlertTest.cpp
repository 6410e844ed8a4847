// test-label: unit
#include "app/dialogs/DlgCommandAlert.h"

#include "app/support/HeadlessDialogTest.h"
#include "session/stores/TrustedCommands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace platform::ui;

namespace {

// Checks when the command warning appears, what each way of leaving it returns and when a command
// becomes trusted. A trusted command gets IDOK from DoModal with no window opened; for others a
// scripted user ticks, clicks or closes, and the trusted list is then read back through
// isTrustedCommand().
class DlgCommandAlertTest : public HeadlessDialogTest {};

TEST_F(DlgCommandAlertTest, TrustedCommandIsAcceptedWithoutAWindow) {
    // The entry is added in lower case and asked for in upper case, so the match must ignore case.
    // "outlook" is accepted without being added here.
    addTrustedCommand("backup.exe /quiet");
    DlgCommandAlert builtIn(system, "outlook", 0);
    DlgCommandAlert stored(system, "BACKUP.EXE /quiet", 0);

    EXPECT_EQ(builtIn.DoModal(), IDOK);
    EXPECT_EQ(stored.DoModal(), IDOK);
    EXPECT_TRUE(backend.dialogsOpened().empty());
}

TEST_F(DlgCommandAlertTest, AlwaysTrustDisablesDenyAndTrustsTheCommandOnAccept) {
    const std::string command = fresh("net use Q: \\\\files\\share");
    std::string shown;
    bool denyWhileTicked = true;
    bool denyAfterUntick = false;
    answer(DlgCommandAlert::kTemplateId, [&](Dialog& dialog) {
        shown = dialog.text(DlgCommandAlert::kCommandLine);
        // Deny is disabled while the box is ticked and comes back when it is cleared. The box is
        // ticked again before accepting, because its state at that moment decides whether the
        // command is trusted.
        dialog.userChecks(DlgCommandAlert::kAlwaysTrust, true);
        denyWhileTicked = dialog.enabled(IDCANCEL);
        dialog.userChecks(DlgCommandAlert::kAlwaysTrust, false);
        denyAfterUntick = dialog.enabled(IDCANCEL);
        dialog.userChecks(DlgCommandAlert::kAlwaysTrust, true);
        dialog.userClicks(IDOK);
    });
    DlgCommandAlert first(system, command, 0);
    // Built before the first dialog is answered, so it passes silently only if trust is looked up
    // in DoModal and not in the constructor. The count of one opened window confirms it.
    DlgCommandAlert again(system, command, 0);

    EXPECT_EQ(first.DoModal(), IDOK);
    EXPECT_EQ(shown, command);
    EXPECT_FALSE(denyWhileTicked);
    EXPECT_TRUE(denyAfterUntick);
    EXPECT_TRUE(isTrustedCommand(command));
    EXPECT_EQ(again.DoModal(), IDOK);
    EXPECT_EQ(opened(DlgCommandAlert::kTemplateId), 1);
}

// Trust needs both the tick and Accept, so just the last of the four cases stores its command.
TEST_F(DlgCommandAlertTest, OnlyAcceptWithTheBoxTicksTrustsTheCommand) {
    struct Case {
        std::string command;
        std::function<void(Dialog&)> user;
        int result;
        bool trusted;
    };
    const Case cases[] = {
        {fresh("deny.cmd"), [](Dialog& d) { d.userClicks(IDCANCEL); }, IDCANCEL, false},
        {fresh("accept.cmd"), [](Dialog& d) { d.userClicks(IDOK); }, IDOK, false},
        {fresh("close.cmd"),
         [](Dialog& d) {
             // Deny is disabled once the box is ticked, which leaves the close box as the way to
             // refuse. The tick must then be ignored.
             d.userChecks(DlgCommandAlert::kAlwaysTrust, true);
             d.userCloses();
         },
         IDCANCEL, false},
        {fresh("ticked.cmd"),
         [](Dialog& d) {
             d.userChecks(DlgCommandAlert::kAlwaysTrust, true);
             d.userClicks(IDOK);
         },
         IDOK, true},
    };
    for (const Case& c : cases) {
        answer(DlgCommandAlert::kTemplateId, c.user);
        DlgCommandAlert alert(system, c.command, 0);
        EXPECT_EQ(alert.DoModal(), c.result) << c.command;
        EXPECT_EQ(isTrustedCommand(c.command), c.trusted) << c.command;
    }
}

} // namespace
