/*
 * Hands the sanitizer runtimes the suppression lists that the platform's Qt code keeps.
 */
#include "platform/ui/qt/QtSanitizerSuppressions.h"

extern "C" const char* __lsan_default_suppressions() {
    return platform::ui::qt_sanitizer::leakSuppressions();
}

extern "C" const char* __tsan_default_suppressions() {
    return platform::ui::qt_sanitizer::threadSuppressions();
}
