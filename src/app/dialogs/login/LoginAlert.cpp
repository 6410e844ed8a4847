/*
 * Fixes the title, button and icon of the login warnings, so callers choose only owner and text.
 */
#include "app/dialogs/login/LoginAlert.h"

#include "platform/ui/MessageBox.h"

void showLoginAlert(platform::ui::WindowSystem& system, platform::ui::WindowId owner,
                    const std::string& text) {
    platform::ui::messageBox(system, owner, text, "Ambrel Message",
                             platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
}
