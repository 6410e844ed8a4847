#pragma once

#include "app/api/NotificationIcon.h"
#include "platform/ui/TrayIcon.h"

// Stand-in for the application's tray icon class until it lands: the layer's icon with the
// program's picture and tooltip, and balloons as asked.
class InterimTray : public NotificationIcon {
public:
    explicit InterimTray(platform::ui::WindowSystem& system) : icon(system) {}

    // Shows the icon; its mouse events reach owner as callbackMessage.
    bool show(platform::ui::WindowId owner, uint32_t callbackMessage);

    void showBalloon(uint32_t infoFlags, const std::string& title, const std::string& text) override;
    void setIcon(int iconId) override { icon.setIcon(iconId); }
    void setTooltip(const std::string& text) override { icon.setTooltip(text); }
    void remove() override { icon.remove(); }

private:
    platform::ui::TrayIcon icon;
};
