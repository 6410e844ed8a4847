/*
 * Logs a text, given directly or by its string number, and shows it as an OK box when there are
 * dialogs.
 */
#include "launcher/control/LauncherMessageBox.h"

#include "app/api/DesktopDialogs.h"
#include "base/log/Logger.h"
#include "launcher/LauncherStrings.h"
#include "platform/ui/UiConstants.h"

void LauncherMessageBox::show(unsigned stringId) const {
    showText(launcher::launcherString(stringId));
}

void LauncherMessageBox::showText(const std::string& text) const {
    // Logging comes first, so the text is on record before a box opens.
    LOG_INFO("Probex loader message box: %s", text.c_str());
    if (dialogs != nullptr)
        dialogs->messageBox(text, launcher::launcherString(launcher::kStringCaption), platform::ui::MB_OK);
}
