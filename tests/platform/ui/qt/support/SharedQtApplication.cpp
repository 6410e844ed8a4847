#include "SharedQtApplication.h"

#include <QApplication>

QApplication& sharedQtApplication() {
    static int argc = 1;
    static char name[] = "platform_ui_qt_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}
