// ambrel: the desktop program. Chooses the dialog layer's back-end (Qt with a display, else
// headless; AMBREL_UI forces one, AMBREL_UI_ANSWERS scripts a headless run), runs the application
// object and ends with its exit code.
#include "app/application/Ambrel.h"
#include "app/application/EndSessionSignals.h"
#include "platform/ui/Backend.h"
#include "platform/ui/BackendChoice.h"
#include "platform/ui/WindowSystem.h"

#ifdef AMBREL_WITH_QT
#include "platform/ui/qt/QtBackend.h"
#endif

#include <memory>
#include <string>
#include <vector>

namespace {

platform::ui::BackendFactory qtFactory() {
#ifdef AMBREL_WITH_QT
    return [] { return platform::ui::makeQtBackend(); };
#else
    return {};
#endif
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread inherits the mask and only the watcher
    // receives the end of the session.
    EndSessionSignals::blockInEveryThread();
    const std::unique_ptr<platform::ui::Backend> backend = platform::ui::makeBackend(qtFactory());
    platform::ui::WindowSystem system(*backend);
    Ambrel app(system, std::vector<std::string>(argv, argv + argc));
    const EndSessionSignals signals([&app](int) { app.endSession(); });
    return app.run();
}
