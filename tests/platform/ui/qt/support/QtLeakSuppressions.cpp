// Fontconfig keeps its configuration and caches, and libdbus the session bus connection Qt opens on
// a real display, until the process ends, by design; LeakSanitizer would report them in every
// program that shows text with Qt.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
