// Fontconfig keeps its configuration and caches, and libdbus the session bus connection Qt opens on
// a real display, until the process ends, by design; LeakSanitizer would report them in every
// program that shows text with Qt.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

// Qt is not built for ThreadSanitizer: its locks are invisible to it, so the copies Qt's own
// threads make under those locks look like races. Only the calls made from inside Qt's libraries
// are passed over; our code is checked in full.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n";
}
