#pragma once

// What the Qt back-end's tests share: the test program's QApplication, a Qt back-end and a window
// system whose GUI thread is the test's, and a form dialog like the program's login dialogs.
#include "QtTestApplication.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/WindowSystem.h"
#include "platform/ui/qt/QtBackend.h"
#include "platform/ui/qt/QtDialogView.h"

#include <QApplication>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qttest {

using namespace platform::ui;

constexpr int kUser = 201;
constexpr int kPassword = 202;
constexpr int kMethod = 204;
constexpr int kLocked = 208;
constexpr int kRemember = 212;
constexpr int kNote = 1042;
constexpr int kProgress = 1050;
constexpr int kPicture = 1060;
inline const std::string kFormTitle = "Ambrel Authentication";

DialogTemplate formTemplate();

// Keeps on OK what the user gave, as the program's login dialogs do, and runs a step once its
// window is up (at the layer's next pass, when the view is shown).
class FormDialog : public Dialog {
public:
    explicit FormDialog(WindowSystem& system) : Dialog(system, formTemplate()) {}

    std::function<void(FormDialog&)> whenShown;
    std::string user;
    std::string password;
    int method = -1;
    bool remember = false;
    std::vector<std::thread::id> handlerThreads;

protected:
    void onInitDialog() override;
    void onOK() override;
};

class QtHarness {
public:
    QtHarness() : application(qtTestApplication()), system(backend) {}

    // Runs the layer's loop until done holds.
    void runUntil(const std::function<bool()>& done) { system.runUntil(done); }
    QtDialogView& view(const Dialog& dialog) { return *backend.view(dialog.windowId()); }
    template <typename Widget> Widget* widget(const Dialog& dialog, int controlId) {
        return qobject_cast<Widget*>(view(dialog).widget(controlId));
    }

    QApplication& application;
    QtBackend backend;
    WindowSystem system;
};

} // namespace qttest
