#pragma once

#include "app/api/NotificationIcon.h"
#include "platform/ui/TrayIcon.h"
#include "platform/ui/UiConstants.h"

#include <cstdint>
#include <string>

namespace platform::ui {
class WindowSystem;
}

// The program's one icon in the notification area, on the dialog layer's tray icon. Any thread
// may call it: the layer serialises the calls, so picture, tooltip and balloon changes from the
// tunnels, the dispatcher and the GUI thread never mix. Texts are shown as they are (never used
// as formats) and cut at a whole UTF-8 character where the tray's fields end.
class SimpleTray : public NotificationIcon {
public:
    // Mouse events on the icon reach the owner given to add as this message.
    static constexpr uint32_t kTrayNotify = platform::ui::message::kApp + 1;
    static constexpr uint32_t kIconId = platform::ui::TrayIcon::kIconId;

    explicit SimpleTray(platform::ui::WindowSystem& system);
    ~SimpleTray() override;
    SimpleTray(const SimpleTray&) = delete;
    SimpleTray& operator=(const SimpleTray&) = delete;

    bool isShown() const;
    // Shows the icon with the last picture and tooltip; nothing while no picture was set.
    void add(platform::ui::WindowId owner);
    void remove() override;
    // 0 is ignored; while hidden the picture waits for the next add.
    void setIcon(int iconId) override;
    void setTooltip(const std::string& text) override;
    // Dropped while the icon is not shown.
    void showBalloon(uint32_t infoFlags, const std::string& title, const std::string& text) override;
    // The tray host came back (the "TaskbarCreated" broadcast): a shown icon is added again as it
    // was; a removed one stays away.
    void addAgainAfterHostRestart();

    platform::ui::TrayState state() const;

private:
    platform::ui::TrayIcon icon;
};
