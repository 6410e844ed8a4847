#pragma once

// What the Qt back-end's tests share: the program's QApplication, a Qt back-end and a window system
// whose GUI thread is the test's, and the layer tests' form dialog with a step run once it is up.
#include "SharedQtApplication.h"
#include "platform/ui/UiHarness.h"
#include "platform/ui/qt/QtBackend.h"
#include "platform/ui/qt/QtDialogView.h"

#include <QApplication>

#include <functional>

namespace qttest {

using namespace uitest;

constexpr int kProgress = 1050;
constexpr int kPicture = 1060;

// Runs whenShown at the layer's next pass after the dialog opened, when its view is up.
class ShownForm : public FormDialog {
public:
    using FormDialog::FormDialog;
    std::function<void(ShownForm&)> whenShown;

protected:
    void onInitDialog() override;
};

class QtHarness {
public:
    QtHarness() : application(sharedQtApplication()), system(backend) {}

    // Runs the layer's loop until done holds.
    void runUntil(const std::function<bool()>& done) { system.runUntil(done); }
    QtDialogView& view(const Dialog& dialog) { return *backend.view(dialog.windowId()); }
    template <typename Widget> Widget* widget(const Dialog& dialog, int controlId) {
        return qobject_cast<Widget*>(view(dialog).widget(controlId));
    }
    // Adds a picture and a progress bar to an open dialog.
    static void addPictureAndProgress(Dialog& dialog);

    QApplication& application;
    QtBackend backend;
    WindowSystem system;
};

} // namespace qttest
