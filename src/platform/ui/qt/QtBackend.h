#pragma once

#include "platform/ui/Backend.h"
#include "platform/ui/qt/DialogUnits.h"
#include "platform/ui/qt/QtEntryGuard.h"
#include "platform/ui/qt/QtIcons.h"
#include "platform/ui/qt/QtWaker.h"

#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QApplication;
class QEventLoop;
class QWidget;

namespace platform::ui {

class QtDialogView;
class QtTrayIcon;

// The dialog layer on Qt 6 Widgets. One GUI thread, the one that made the QApplication, touches Qt
// objects. Other threads reach it through the layer's own locked queue; Qt carries only the
// wake-up, so a worker's modal call waits on the layer's promise rather than on a blocking Qt
// connection. Dialogs open with QDialog::open and menus with QMenu::popup, so the layer's queue
// keeps running while they are up; only a modal call made on the GUI thread nests a loop. The
// layer's passes run from Qt's loop (on a wake-up or the next timer), so they go on under any
// loop Qt runs. Needs a QApplication on the calling thread.
class QtBackend : public Backend {
public:
    QtBackend();
    ~QtBackend() override;

    // For the program: makes its QApplication, kept by the back-end, on the display the
    // environment names (QT_QPA_PLATFORM, else DISPLAY or WAYLAND_DISPLAY). Null when no display
    // could be opened, so that the layer goes headless: a forced platform is used as given, else
    // Qt falls back to its offscreen platform rather than ending the process.
    static std::unique_ptr<Backend> withApplication(int& argc, char** argv);
    // The platforms Qt is to try, in order: Wayland only when waylandDisplay is set and a Wayland
    // platform plugin is in one of the plugin folders, then X, then offscreen (which never fails).
    static std::string platformList(const char* waylandDisplay,
                                    const std::vector<std::string>& pluginFolders);

    // For tests and the program's checks, GUI thread.
    QtDialogView* view(WindowId window) const;
    // The message box, viewer or menu opened last and still up; null when none.
    QWidget* openModalWindow() const;
    QtTrayIcon& trayIcon() { return *tray; }
    const DialogUnits& units() const { return metrics; }

    const char* name() const override { return "qt"; }
    void attach(WindowSystem& system) override;
    void runUntil(const std::function<bool()>& done) override;
    void wake() override;
    void createView(Dialog& dialog) override;
    void showView(Dialog& dialog, bool show) override;
    void destroyView(Dialog& dialog) override;
    void controlChanged(Dialog& dialog, const ControlState& control) override;
    void dialogChanged(Dialog& dialog) override;
    TextExtent measureText(const std::string& text, int wrapWidth, bool bold) override;
    void openMessageBox(const MessageBoxRequest& request, std::function<void(int)> done) override;
    void openTextViewer(WindowId parent, const std::string& title, const std::string& text,
                        std::function<void()> done) override;
    void openMenu(const PopupMenu& menu, WindowId owner, std::function<void(uint32_t)> done) override;
    void openSaveFile(const SaveFileRequest& request,
                      std::function<void(std::optional<std::string>)> done) override;
    void trayChanged(const TrayState& state) override;
    void closeAll() override;

private:
    struct Loop {
        QEventLoop* loop;
        const std::function<bool()>* done;
    };

    QWidget* parentWidget(WindowId parent) const;
    // Where a dialog's view goes: in its host's control for a child, else over its parent window.
    QWidget* placeOf(const Dialog& dialog) const;
    // Keeps an open message box, viewer or menu with its cancel answer until it ends.
    void track(QWidget* widget, std::function<void()> cancel);
    // Ends tracking; gives the cancel answer, empty when the modal window was no longer tracked, so a
    // window is answered once.
    std::function<void()> release(QWidget* widget);
    void letGo(QWidget* widget);
    void pass();

    // Made by withApplication; declared first, so it goes after every widget.
    std::unique_ptr<QApplication> application;
    WindowSystem* system = nullptr;
    QtIcons icons;
    DialogUnits metrics;
    QtWaker waker;
    QtEntryGuard guard;
    QTimer passTimer;
    // The runUntil loops running, innermost last.
    std::vector<Loop> loops;
    std::map<WindowId, QtDialogView*> views;
    std::map<QWidget*, std::function<void()>> modalWindows;
    std::vector<QWidget*> pieceOrder;
    std::unique_ptr<QtTrayIcon> tray;
};

} // namespace platform::ui
