// A modal dialog on the display DISPLAY names, for the test on a real X server: its title is the
// first argument, and the exit status is the dialog's result (99 when nobody answered in 60 s).
#include "platform/ui/Dialog.h"
#include "platform/ui/WindowSystem.h"
#include "platform/ui/qt/QtBackend.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

using namespace platform::ui;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qt_dialog_child TITLE\n");
        return 64;
    }
    QApplication application(argc, argv);
    QtBackend backend;
    WindowSystem system(backend);
    DialogTemplate form{300, argv[1], 160, 60, true, {}};
    form.controls = {
        {ControlKind::Static, IDC_STATIC, "Press Enter or Escape", {10, 10, 140, 8}, 0},
        {ControlKind::Button, IDOK, "OK", {50, 40, 50, 14}, style::kDefaultButton},
        {ControlKind::Button, IDCANCEL, "Cancel", {105, 40, 50, 14}, 0},
    };
    Dialog dialog(system, form);
    QTimer::singleShot(60000, [&dialog] { dialog.endDialog(99); });
    const int result = dialog.DoModal();
    std::printf("result %d\n", result);
    std::fflush(stdout); // before the sanitizers' checks at exit, which end without flushing
    return result;
}
