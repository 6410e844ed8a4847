#include "platform/ui/qt/QtBackend.h"

#include "platform/process/Identity.h"
#include "platform/process/Process.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/WindowSystem.h"
#include "platform/ui/qt/QtDialogView.h"
#include "platform/ui/qt/QtMessageBox.h"
#include "platform/ui/qt/QtPopupMenu.h"
#include "platform/ui/qt/QtSaveFileDialog.h"
#include "platform/ui/qt/QtTextViewer.h"
#include "platform/ui/qt/QtTrayIcon.h"

#include <QApplication>
#include <QByteArray>
#include <QCursor>
#include <QEventLoop>
#include <QLibraryInfo>
#include <QPointer>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace platform::ui {
namespace {

// What names code for Qt or the libraries under it to load, or a folder to load it from. Qt refuses
// set-uid runs only, and mesa honours its folders unless the user id changed, so a set-group-id
// run must not see them: the user would run his own code with the program's group.
const std::vector<std::string> kCodeLocations = {
    "QT_PLUGIN_PATH",    "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_VULKAN_LIB",    "LIBGL_DRIVERS_PATH",
    "LIBGL_DRIVERS_DIR", "GBM_BACKENDS_PATH",           "GBM_DRIVERS_PATH",
};

// Takes Qt's "-platformpluginpath FOLDER" (also with two dashes) out of the arguments.
void dropPluginFolderArguments(int& argc, char** argv) {
    int kept = argc > 0 ? 1 : 0;
    for (int i = kept; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] == '-' && argument[1] == '-')
            ++argument;
        if (std::strcmp(argument, "-platformpluginpath") == 0) {
            ++i; // and its folder
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
}

} // namespace

QtBackend::QtBackend()
    : metrics(QApplication::font()), waker([this] { guard.run([this] { pass(); }); }), guard([this] {
          for (const Loop& running : loops)
              running.loop->quit();
      }) {
    passTimer.setSingleShot(true);
    passTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&passTimer, &QTimer::timeout, [this] { guard.run([this] { pass(); }); });
}

QtBackend::~QtBackend() {
    // The window system is gone by now, so open modal windows are not answered, only let go.
    const std::vector<QWidget*> open = std::move(pieceOrder);
    pieceOrder.clear();
    modalWindows.clear();
    for (QWidget* window : open)
        delete window;
    // A page's view goes with its host's, so each is deleted only while it still exists.
    std::vector<QPointer<QtDialogView>> left;
    for (const auto& [window, shown] : views)
        left.emplace_back(shown);
    for (QPointer<QtDialogView>& shown : left)
        delete shown.data();
}

std::unique_ptr<Backend> QtBackend::withApplication(int& argc, char** argv) {
    if (QCoreApplication::instance() != nullptr)
        return std::make_unique<QtBackend>();
    if (isSetIdRun()) {
        withholdVariables(kCodeLocations);
        dropPluginFolderArguments(argc, argv);
        // Qt would take a GTK desktop's theme plugin, and GTK ends a set-id process at its start.
        QGuiApplication::setDesktopSettingsAware(false);
    }
    const bool forced = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    if (!forced) {
        // Qt tries the platforms in turn; the last one never fails.
        std::vector<std::string> folders;
        for (const QString& folder : qEnvironmentVariable("QT_PLUGIN_PATH").split(':', Qt::SkipEmptyParts))
            folders.push_back(folder.toStdString());
        folders.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString());
        qputenv("QT_QPA_PLATFORM", platformList(std::getenv("WAYLAND_DISPLAY"), folders).c_str());
    }
    auto made = std::make_unique<QApplication>(argc, argv);
    if (!forced) {
        qunsetenv("QT_QPA_PLATFORM"); // the program's children choose for themselves
        if (QGuiApplication::platformName() == "offscreen")
            return nullptr;
    }
    auto backend = std::make_unique<QtBackend>();
    backend->application = std::move(made);
    return backend;
}

std::string QtBackend::platformList(const char* waylandDisplay,
                                    const std::vector<std::string>& pluginFolders) {
    constexpr const char* kFallbacks = "xcb;offscreen";
    if (waylandDisplay == nullptr || waylandDisplay[0] == '\0')
        return kFallbacks;
    for (const std::string& folder : pluginFolders) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder + "/platforms", error)) {
            if (entry.path().filename().string().starts_with("libqwayland"))
                return std::string("wayland;") + kFallbacks;
        }
    }
    return kFallbacks;
}

void QtBackend::attach(WindowSystem& attached) {
    system = &attached;
    tray = std::make_unique<QtTrayIcon>(attached, icons);
}

void QtBackend::pass() {
    if (system == nullptr)
        return;
    const int64_t delay = system->processPending();
    if (delay == 0)
        waker.wake(); // more came meanwhile; Qt's own events get their turn first
    else if (delay > 0)
        passTimer.start(static_cast<int>(std::min<int64_t>(delay, INT_MAX)));
    else
        passTimer.stop();
    // An outer loop that is done returns as soon as the ones inside it have.
    for (const Loop& running : loops) {
        if ((*running.done)())
            running.loop->quit();
    }
}

void QtBackend::runUntil(const std::function<bool()>& done) {
    guard.rethrow(); // one that came under a loop of Qt's own
    if (done())
        return;
    QEventLoop loop;
    loops.push_back(Loop{&loop, &done});
    waker.wake();
    loop.exec();
    loops.pop_back();
    // The loop outside may have become done while this one ran.
    if (!loops.empty())
        waker.wake();
    guard.rethrow();
}

void QtBackend::wake() {
    waker.wake();
}

QtDialogView* QtBackend::view(WindowId window) const {
    auto found = views.find(window);
    return found == views.end() ? nullptr : found->second;
}

QWidget* QtBackend::parentWidget(WindowId parent) const {
    return view(parent);
}

QWidget* QtBackend::placeOf(const Dialog& dialog) const {
    const Dialog* host = dialog.host();
    if (host == nullptr)
        return parentWidget(dialog.parent());
    QtDialogView* outer = view(host->windowId());
    if (outer == nullptr || dialog.hostControl() == 0)
        return outer;
    QWidget* control = outer->widget(dialog.hostControl());
    return control != nullptr ? control : outer;
}

void QtBackend::createView(Dialog& dialog) {
    auto* made = new QtDialogView(dialog, placeOf(dialog), metrics, icons, guard);
    const WindowId window = dialog.windowId();
    views[window] = made;
    // A child view goes with its parent's widget; the waker as context drops this with the backend.
    QObject::connect(made, &QObject::destroyed, waker.context(), [this, window] { views.erase(window); });
}

void QtBackend::showView(Dialog& dialog, bool show) {
    QtDialogView* shown = view(dialog.windowId());
    if (shown == nullptr)
        return;
    if (!show) {
        shown->hide();
    } else if (dialog.host() != nullptr) {
        shown->show();
    } else if (dialog.isModal()) {
        shown->open();
    } else {
        shown->show();
        shown->raise();
        shown->activateWindow();
    }
}

void QtBackend::destroyView(Dialog& dialog) {
    auto found = views.find(dialog.windowId());
    if (found == views.end())
        return;
    QtDialogView* gone = found->second;
    views.erase(found);
    gone->detach();
    letGo(gone);
}

void QtBackend::controlChanged(Dialog& dialog, const ControlState& control) {
    if (QtDialogView* changed = view(dialog.windowId()))
        changed->controlChanged(control);
}

void QtBackend::dialogChanged(Dialog& dialog) {
    if (QtDialogView* changed = view(dialog.windowId()))
        changed->dialogChanged();
}

TextExtent QtBackend::measureText(const std::string& text, int wrapWidth, bool bold) {
    return metrics.measure(text, wrapWidth, bold);
}

void QtBackend::track(QWidget* widget, std::function<void()> cancel) {
    modalWindows[widget] = std::move(cancel);
    pieceOrder.push_back(widget);
    // A modal window that goes with its parent's widget is answered as cancelled.
    QObject::connect(widget, &QObject::destroyed, waker.context(), [this, widget] {
        if (std::function<void()> cancel = release(widget))
            cancel();
    });
}

std::function<void()> QtBackend::release(QWidget* widget) {
    auto found = modalWindows.find(widget);
    if (found == modalWindows.end())
        return nullptr;
    std::function<void()> cancel = std::move(found->second);
    modalWindows.erase(found);
    std::erase(pieceOrder, widget);
    return cancel;
}

void QtBackend::letGo(QWidget* widget) {
    widget->hide();
    // This may run inside one of its own handlers; Qt deletes it once they have returned.
    widget->deleteLater();
}

QWidget* QtBackend::openModalWindow() const {
    return pieceOrder.empty() ? nullptr : pieceOrder.back();
}

void QtBackend::openMessageBox(const MessageBoxRequest& request, std::function<void(int)> done) {
    auto* box = new QtMessageBox(request, parentWidget(request.parent));
    const int cancelAnswer = request.cancelResult();
    QObject::connect(box, &QDialog::finished, [this, box, done](int code) {
        if (!release(box))
            return;
        letGo(box);
        done(box->answer(code));
    });
    track(box, [done, cancelAnswer] { done(cancelAnswer); });
    box->open();
}

void QtBackend::openTextViewer(WindowId parent, const std::string& title, const std::string& text,
                               std::function<void()> done) {
    auto* viewer =
        new QtTextViewer(QString::fromStdString(title), QString::fromStdString(text), parentWidget(parent));
    QObject::connect(viewer, &QDialog::finished, [this, viewer, done] {
        if (!release(viewer))
            return;
        letGo(viewer);
        done();
    });
    track(viewer, done);
    viewer->open();
}

void QtBackend::openMenu(const PopupMenu& menu, WindowId, std::function<void(uint32_t)> done) {
    auto* shown = new QtPopupMenu(menu);
    // The menu hides before its chosen action fires, so the answer waits for the layer's next
    // pass.
    QObject::connect(shown, &QMenu::aboutToHide, [this, shown, done] {
        if (!release(shown))
            return;
        system->postTask([shown, done] {
            const uint32_t chosen = shown->chosen();
            shown->deleteLater();
            done(chosen);
        });
    });
    track(shown, [done] { done(0); });
    shown->popup(QCursor::pos());
}

void QtBackend::openSaveFile(const SaveFileRequest& request,
                             std::function<void(std::optional<std::string>)> done) {
    auto* chooser = new QtSaveFileDialog(request, parentWidget(request.parent));
    QObject::connect(chooser, &QDialog::finished, [this, chooser, done](int code) {
        if (!release(chooser))
            return;
        letGo(chooser);
        done(chooser->chosen(code));
    });
    track(chooser, [done] { done(std::nullopt); });
    chooser->open();
}

void QtBackend::trayChanged(const TrayState& state) {
    tray->update(state);
}

void QtBackend::closeAll() {
    while (!pieceOrder.empty()) {
        QWidget* last = pieceOrder.back();
        std::function<void()> cancel = release(last);
        letGo(last);
        cancel();
    }
}

} // namespace platform::ui
