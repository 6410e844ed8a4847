#pragma once

#include "platform/ui/TrayState.h"

#include <memory>
#include <mutex>
#include <string>

namespace platform::ui {

class WindowSystem;

// The program's one icon in the notification area, in place of the shell's notify-icon calls.
// Calls may come from any thread; they are serialised, and the back-end sees each change on the
// GUI thread. While not shown, picture and tooltip are kept for the next add and balloons dropped.
class TrayIcon {
public:
    static constexpr uint32_t kIconId = 203;
    static constexpr int kBalloonTimeoutMs = 3000;
    // Longer texts are cut at the last whole UTF-8 character that fits.
    static constexpr size_t kTooltipBytes = 127;
    static constexpr size_t kBalloonTextBytes = 255;
    static constexpr size_t kBalloonTitleBytes = 63;

    explicit TrayIcon(WindowSystem& system);
    ~TrayIcon();

    // Shows the icon; mouse events go to owner as callbackMessage (wParam kIconId, lParam the
    // mouse message). Nothing when no picture was set.
    bool add(WindowId owner, uint32_t callbackMessage);
    void remove();
    // 0 is ignored (false).
    bool setIcon(int iconId);
    void setTooltip(const std::string& text);
    // Dropped (false) while the icon is not shown.
    bool showBalloon(uint32_t infoFlags, const std::string& title, const std::string& text);
    TrayState state() const;

    // For back-ends: a mouse event on the icon (message::kLeftButtonDown, kLeftButtonUp,
    // kLeftButtonDoubleClick, kContextMenu), posted to the owner.
    void mouseEvent(uint32_t mouseMessage);
    // For back-ends: the tray host came back; the icon is shown again as it was.
    void hostRestarted();

private:
    struct Shared {
        std::mutex lock;
        TrayState current;
        bool published = false; // a task to hand the state over is queued
    };
    // The back-end is handed the state as it is when its task runs, so changes from several
    // threads never reach it out of order, and a burst of changes queues one task only; the task
    // keeps the state alive.
    void publish();

    WindowSystem& system;
    std::shared_ptr<Shared> shared;
};

} // namespace platform::ui
