#pragma once

#include <cstdint>
#include <string>

// The application's icon in the notification area (the application's `SimpleTray`).
class NotificationIcon {
public:
    static constexpr uint32_t kInformation = 1;
    static constexpr uint32_t kWarning = 2;
    static constexpr int kIconConnected = 203;
    static constexpr int kIconConnectionLost = 253;

    virtual ~NotificationIcon() = default;

    // Shown for 3000 ms.
    virtual void showBalloon(uint32_t infoFlags, const std::string& title, const std::string& text) = 0;
    virtual void setIcon(int iconId) = 0;
    virtual void setTooltip(const std::string& text) = 0;
    // Removes the icon when it is shown.
    virtual void remove() = 0;
};
