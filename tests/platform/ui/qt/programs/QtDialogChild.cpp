// The layer on the display DISPLAY names, for the tests on a real X server. With a title: a modal
// dialog so titled, the exit status its result (99 when nobody answered in 60 s). With --owned and
// a title: the same dialog opened for an owner window of its own ("TITLE owner"), which a main
// window that is never shown owns. With --tray and a tooltip: the tray icon for 60 s, and a line "tray
// docked" or "tray undocked" each time the back-end's answer changes. With --probe: the name of the back-end
// the program would run on.
#include "platform/ui/BackendChoice.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/TrayIcon.h"
#include "platform/ui/WindowHandler.h"
#include "platform/ui/WindowSystem.h"
#include "platform/ui/qt/QtBackend.h"
#include "platform/ui/qt/QtTrayIcon.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

using namespace platform::ui;

namespace {

constexpr int kAnswerWithinMs = 60000;

int runDialog(WindowSystem& system, const char* title, WindowId owner = 0) {
    DialogTemplate form{300, title, 160, 60, owner == 0, {}};
    form.controls = {
        {ControlKind::Static, IDC_STATIC, "Press Enter or Escape", {10, 10, 140, 8}, 0},
        {ControlKind::Button, IDOK, "OK", {50, 40, 50, 14}, style::kDefaultButton},
        {ControlKind::Button, IDCANCEL, "Cancel", {105, 40, 50, 14}, 0},
    };
    Dialog dialog(system, form, owner);
    QTimer::singleShot(kAnswerWithinMs, [&dialog] { dialog.endDialog(99); });
    const int result = dialog.DoModal();
    std::printf("result %d\n", result);
    return result;
}

// As the program's favorites: a modeless window titled "TITLE owner", larger than the dialog and
// owned by a main window that is never shown, opens the dialog for itself.
int runOwned(WindowSystem& system, const std::string& title) {
    Dialog main(system, DialogTemplate{302, "main", 186, 95, false, {}});
    if (!main.create())
        return 98;
    main.showWindow(false);
    Dialog owner(system, DialogTemplate{301, title + " owner", 300, 200, false, {}}, main.windowId());
    if (!owner.create())
        return 98;
    std::printf("owner shown\n");
    std::fflush(stdout);
    return runDialog(system, title.c_str(), owner.windowId());
}

class NoWindow : public WindowHandler {
public:
    intptr_t handleMessage(Message&) override { return 0; }
};

int runTray(WindowSystem& system, QtBackend& backend, const char* tooltip) {
    NoWindow owner;
    const WindowId window = system.createWindow(owner, "tray owner");
    TrayIcon tray(system);
    tray.setIcon(icon::kProgram);
    tray.setTooltip(tooltip);
    tray.add(window, message::kApp + 1);
    // The test reads the back-end's own answer next to what the X server shows.
    QTimer watch;
    std::optional<bool> docked;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const bool now = backend.trayIcon().docked();
        if (docked != now) {
            docked = now;
            std::printf("tray %s\n", now ? "docked" : "undocked");
            std::fflush(stdout);
        }
    });
    watch.start(100);
    QTimer::singleShot(kAnswerWithinMs, [&system] { system.quit(0); });
    return system.run();
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--probe") == 0) {
        std::unique_ptr<Backend> chosen = makeBackend([&] { return QtBackend::withApplication(argc, argv); });
        std::printf("%s\n", chosen->name());
        std::fflush(stdout);
        return 0;
    }
    if (argc < 2 ||
        ((std::strcmp(argv[1], "--tray") == 0 || std::strcmp(argv[1], "--owned") == 0) && argc < 3)) {
        std::fprintf(stderr, "usage: qt_dialog_child TITLE | --owned TITLE | --tray TOOLTIP | --probe\n");
        return 64;
    }
    QApplication application(argc, argv);
    QtBackend backend;
    WindowSystem system(backend);
    const int status = std::strcmp(argv[1], "--tray") == 0    ? runTray(system, backend, argv[2])
                       : std::strcmp(argv[1], "--owned") == 0 ? runOwned(system, argv[2])
                                                              : runDialog(system, argv[1]);
    std::fflush(stdout); // before the sanitizers' checks at exit, which end without flushing
    return status;
}
