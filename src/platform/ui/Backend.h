#pragma once

#include "platform/ui/ControlState.h"
#include "platform/ui/MessageBoxRequest.h"
#include "platform/ui/TextExtent.h"
#include "platform/ui/UiConstants.h"
#include "platform/ui/controls/SaveFileRequest.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform::ui {

class Dialog;
class PopupMenu;
class WindowSystem;
struct TrayState;

// What the layer needs of a toolkit: the headless back-end here, the Qt one in ui/qt/. All calls
// but wake() come on the GUI thread; a back-end touches its toolkit on that thread only.
// The core's control state is the truth: a back-end draws it (dialog units to pixels by the
// dialog font: x * average character width / 4, y * character height / 8), reports what the user
// does through Dialog's user* calls, and ignores a change that only echoes what its widget shows.
class Backend {
public:
    virtual ~Backend() = default;

    virtual const char* name() const = 0;
    // Called once by the WindowSystem that uses this back-end.
    virtual void attach(WindowSystem& system) = 0;

    // Runs the GUI thread's loop: the toolkit's own events, and system.processPending() whenever
    // wake() was called or the time that processPending() returned has passed. Returns as soon as
    // done() holds after a pass; nests when called again from inside.
    virtual void runUntil(const std::function<bool()>& done) = 0;
    // Any thread: makes the loop call processPending() soon. Carries no data.
    virtual void wake() = 0;

    // A dialog's view. createView comes after the controls exist and before onInitDialog;
    // showView(true) after it, for a modal dialog without blocking (the layer waits itself). A child
    // dialog (a tab's page) is a view inside its host's control (Dialog::host), placed at its
    // placement() in that control's dialog units; its views go before its host's.
    virtual void createView(Dialog& dialog) = 0;
    virtual void showView(Dialog& dialog, bool show) = 0;
    virtual void destroyView(Dialog& dialog) = 0;
    // Something of one control changed in the core (text, state, geometry, items ...).
    virtual void controlChanged(Dialog& dialog, const ControlState& control) = 0;
    // The dialog's title, size, topmost flag or focus changed.
    virtual void dialogChanged(Dialog& dialog) = 0;
    // How big text is in the dialog font, wrapped at wrapWidth dialog units (0: no wrapping).
    virtual TextExtent measureText(const std::string& text, int wrapWidth, bool bold) = 0;

    // Modal windows: open without blocking; done is called on the GUI thread once the user chose.
    virtual void openMessageBox(const MessageBoxRequest& request, std::function<void(int)> done) = 0;
    virtual void openTextViewer(WindowId parent, const std::string& title, const std::string& text,
                                std::function<void()> done) = 0;
    // done gets the path chosen as the user gave it, empty when cancelled.
    virtual void openSaveFile(const SaveFileRequest& request,
                              std::function<void(std::optional<std::string>)> done) = 0;
    // done gets the chosen command, 0 when the menu was dismissed.
    virtual void openMenu(const PopupMenu& menu, WindowId owner, std::function<void(uint32_t)> done) = 0;

    // The tray icon's state changed; state.shown false: remove it.
    virtual void trayChanged(const TrayState& state) = 0;

    // Closing mode: every open message box, viewer and menu ends with its cancel answer.
    virtual void closeAll() = 0;
};

} // namespace platform::ui
