#pragma once

#include "platform/ui/UiConstants.h"

#include <string>

namespace platform::ui {

// A plain message box: text, caption and the MB_* flags (buttons and icon).
struct MessageBoxRequest {
    WindowId parent = 0;
    std::string text;
    std::string caption;
    uint32_t flags = MB_OK;

    // The answer of a box closed without a choice (escape, closing mode): its cancel or no
    // button, OK for a box with OK alone.
    int cancelResult() const;
};

} // namespace platform::ui
