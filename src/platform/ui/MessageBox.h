#pragma once

#include "platform/ui/MessageBoxRequest.h"

namespace platform::ui {

class WindowSystem;

// A modal message box with the MB_* buttons and icon; gives IDOK, IDCANCEL, IDYES or IDNO.
// Any thread, the caller blocked; its cancel answer at once in closing mode.
int messageBox(WindowSystem& system, WindowId parent, const std::string& text, const std::string& caption,
               uint32_t flags);

} // namespace platform::ui
