/*
 * Answers the update code's questions with modal dialogs that have no parent window (0). Closing a
 * dialog with anything but IDOK counts as a refusal.
 */
#include "app/update/DesktopUpdatePrompts.h"

#include "app/startup/StartupStrings.h"
#include "app/update/DlgQuillon.h"
#include "app/update/DlgUpgradeClient.h"
#include "base/ezo/ResourceStrings.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/UiConstants.h"

bool DesktopUpdatePrompts::confirmClientUpgrade() {
    return DlgUpgradeClient(system, 0).DoModal() == platform::ui::IDOK;
}

bool DesktopUpdatePrompts::confirmQuillon(QuillonMode mode) {
    // The mode passes as a plain number, so QuillonMode must keep the numbering of
    // DlgQuillon::Mode.
    return DlgQuillon(system, static_cast<int>(mode), 0).DoModal() == platform::ui::IDOK;
}

void DesktopUpdatePrompts::showUpdateFailed(const std::string& text) {
    platform::ui::messageBox(system, 0, text, FormatResourceString(kProductNameText),
                             platform::ui::MB_ICONERROR);
}
