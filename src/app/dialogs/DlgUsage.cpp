/*
 * Displays the command-line help in a read-only window that has only an OK button. The text is
 * built apart from the window and put into the edit when the dialog opens.
 */
#include "app/dialogs/DlgUsage.h"

using namespace platform::ui;

namespace {

DialogTemplate usageTemplate() {
    // OK is centred: (394 - 50) / 2 = 172.
    return {
        .id = DlgUsage::kTemplateId,
        .title = "Ambrel usage",
        .width = 394,
        .height = 106,
        .controls = {
            {ControlKind::Edit, DlgUsage::kText, "", {7, 7, 380, 77}, style::kMultiLine | style::kReadOnly},
            {ControlKind::Button, IDOK, "OK", {172, 88, 50, 14}, style::kDefaultButton},
        }};
}

} // namespace

DlgUsage::DlgUsage(WindowSystem& system, WindowId parent) : Dialog(system, usageTemplate(), parent) {}

// Static, so the text can be had without creating a dialog. The adjacent literals join into one
// string, so each line needs its own CR LF.
std::string DlgUsage::usageText() {
    return "usage: Ambrel [-dontlisten] [-noautostart] [-dontwarnonlink] [-noupdatecheck] "
           "[qrtp://<host>/<conf>]\r\n"
           "\r\n"
           "-dontlisten - Do not listen for loader requests.\r\n"
           "-noautostart - Do not automatically start autostart-favorites.\r\n"
           "-dontwarnonlink - Do not show warning when a link is about to load.\r\n"
           "-noupdatecheck - Do not check for new versions on startup.\r\n"
           "-restoredns - Restore DNS settings and exit.\r\n"
           "qrtp://<host>/<conf> - Load the configuration <conf> from server <host>.\r\n";
}

void DlgUsage::onInitDialog() {
    setText(kText, usageText());
}
