#pragma once

#include "platform/ui/UiConstants.h"

#include <string>

namespace platform::ui {

class WindowSystem;

// Shows a long text read-only (a licence, a log) until the user closes it. Any thread, the caller
// blocked; returns at once in closing mode.
void showText(WindowSystem& system, WindowId parent, const std::string& title, const std::string& text);

} // namespace platform::ui
