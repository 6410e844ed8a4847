#pragma once

// What the sanitizers pass over in a program that runs Qt; each such program returns these from
// its __lsan_default_suppressions and __tsan_default_suppressions.
namespace platform::ui::qt_sanitizer {

// Fontconfig keeps its configuration and caches, and libdbus what Qt set up of it (even without a
// session bus), until the process ends, by design.
inline const char* leakSuppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

// Qt is not built for ThreadSanitizer: its locks are invisible to it, so the copies Qt's own
// threads (the tray icon's D-Bus thread among them) make under those locks look like races. Only
// calls made from inside Qt's libraries are passed over; our code is checked in full.
inline const char* threadSuppressions() {
    return "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\ncalled_from_lib:libQt6DBus.so.6\n";
}

} // namespace platform::ui::qt_sanitizer
