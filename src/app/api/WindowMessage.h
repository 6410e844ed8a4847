#pragma once

#include <cstdint>

// A window of the desktop application as the session controller sees it: an opaque handle, 0 for
// none. The desktop application maps it onto its toolkit's windows.
using WindowHandle = uintptr_t;

// One queued window message.
struct WindowMessage {
    WindowHandle window = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// The message numbers the session controller sends, posts or looks for.
namespace window_message {
constexpr uint32_t kClose = 0x0010;
constexpr uint32_t kQuit = 0x0012;
constexpr uint32_t kCommand = 0x0111;
constexpr uint32_t kUser = 0x0400;
// Posted to the main window after a login prompt ended; the configuration fetcher takes it.
constexpr uint32_t kAuthDialogClosed = kUser + 81;
// Posted to the main window: wParam 1 greys the Preferences item, 0 enables it again.
constexpr uint32_t kRestrictPreferences = kUser + 82;
// Posted to the main window when the driver controller gave the driver up: the session's
// unloadDriverConfigurations is to run where the user's unloads run.
constexpr uint32_t kDriverLost = kUser + 84;
} // namespace window_message

// Dialog results and the command identifiers sent with kCommand.
namespace dialog_result {
constexpr int kOk = 1;
constexpr int kCancel = 2;
} // namespace dialog_result
