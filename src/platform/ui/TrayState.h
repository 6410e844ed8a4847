#pragma once

#include "platform/ui/UiConstants.h"

#include <cstdint>
#include <string>

namespace platform::ui {

// What the tray icon shows; back-ends draw it and tests read it.
struct TrayState {
    bool shown = false;
    WindowId owner = 0;
    uint32_t callbackMessage = 0;
    int iconId = 0;
    std::string tooltip;
    // The last balloon (infoFlags 1 information, 2 warning) and how many were shown.
    uint32_t balloonFlags = 0;
    std::string balloonTitle;
    std::string balloonText;
    int balloonTimeoutMs = 0;
    uint64_t balloonCount = 0;
};

} // namespace platform::ui
