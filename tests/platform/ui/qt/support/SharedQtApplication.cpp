#include "SharedQtApplication.h"

#include <QApplication>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

// Qt keeps its own settings (a file dialog's last folder, in QtProject.conf) below the user's
// configuration folder: the test's goes below its AMBREL_ROOT, never into the runner's home.
void usePrivateConfigHome() {
    const char* root = std::getenv("AMBREL_ROOT");
    if (root == nullptr)
        return;
    const std::string home = std::string(root) + "/config";
    mkdir(home.c_str(), 0700);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
}

} // namespace

QApplication& sharedQtApplication() {
    static int argc = 1;
    static char name[] = "platform_ui_qt_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = (usePrivateConfigHome(), new QApplication(argc, argv));
    return *application;
}
