#pragma once

#include "platform/ui/TrayState.h"

#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

namespace platform::ui {

class QtIcons;
class WindowSystem;

// The tray icon through QSystemTrayIcon (XEmbed or StatusNotifierItem, as the desktop offers); Qt
// docks it again by itself when the tray host restarts. Mouse events go to the owner window as
// the layer's tray messages. A single click is held for the double-click interval, so a double
// click does not first open what a click opens. Without a tray host it logs once and the program
// runs on; the icon is kept for a host that comes later.
class QtTrayIcon {
public:
    QtTrayIcon(WindowSystem& system, const QtIcons& icons);
    ~QtTrayIcon();

    void update(const TrayState& state);
    const TrayState& state() const { return current; }
    // The icon is in a tray now.
    bool docked() const;

    // What Qt reports of the icon (public for tests, which have no tray to click).
    void activated(QSystemTrayIcon::ActivationReason reason);

private:
    void post(uint32_t mouseMessage);
    // Logs once that no host is there.
    void noteMissingHost();

    WindowSystem& system;
    const QtIcons& icons;
    TrayState current;
    std::unique_ptr<QSystemTrayIcon> icon;
    QTimer clickDelay;
    bool missingLogged = false;
};

} // namespace platform::ui
