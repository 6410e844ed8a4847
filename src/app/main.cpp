// ambrel: the desktop program. Chooses the dialog layer's back-end (Qt with a display, else
// headless; AMBREL_UI forces one, AMBREL_UI_ANSWERS scripts a headless run), runs the application
// object and ends with its exit code: at once, before any destructor, when the end had to leave a
// thread running.
#include "app/application/Ambrel.h"
#include "app/application/EndSessionSignals.h"
#include "base/system/ProcessEnd.h"
#include "platform/process/Identity.h"
#include "platform/ui/Backend.h"
#include "platform/ui/BackendChoice.h"
#include "platform/ui/WindowSystem.h"

#include "platform/ui/qt/QtBackend.h"
#include "platform/ui/qt/QtSanitizerSuppressions.h"

#include <memory>
#include <string>
#include <vector>

// A sanitizer build would otherwise turn every exit from a display into a failure.
extern "C" const char* __lsan_default_suppressions() {
    return platform::ui::qt_sanitizer::leakSuppressions();
}

extern "C" const char* __tsan_default_suppressions() {
    return platform::ui::qt_sanitizer::threadSuppressions();
}

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread inherits the mask and only the watcher
    // receives the end of the session.
    EndSessionSignals::blockInEveryThread();
    platform::keepSetGroupIdGroupOutOfFiles();
    const std::unique_ptr<platform::ui::Backend> backend = platform::ui::makeBackend(
        [&argc, argv] { return platform::ui::QtBackend::withApplication(argc, argv); });
    platform::ui::WindowSystem system(*backend);
    Ambrel app(system, std::vector<std::string>(argv, argv + argc));
    const EndSessionSignals sessionEnd([&app](int) { app.endSession(); });
    return ProcessEnd::finish(app.run());
}
