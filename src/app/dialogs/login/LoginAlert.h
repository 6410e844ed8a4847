#pragma once

#include "platform/ui/UiConstants.h"

#include <string>

namespace platform::ui {
class WindowSystem;
}

// Tells the user why a login prompt stays open, in a warning box over it ("Ambrel Message", as the
// program's alerts are titled); returns when the user closed it.
void showLoginAlert(platform::ui::WindowSystem& system, platform::ui::WindowId owner,
                    const std::string& text);
