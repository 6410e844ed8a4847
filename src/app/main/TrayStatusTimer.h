#pragma once

#include "platform/ui/Message.h"
#include "platform/ui/UiConstants.h"
#include "platform/ui/WindowHandler.h"

#include <cstdint>
#include <memory>

namespace platform::ui {
class WindowSystem;
}
class MainSession;

// Refreshes the tray's status every second on the GUI thread, so that the icon and the tooltip a
// user hovers are current although the tray reports no hover: a window of its own with a timer.
// A session that is gone is not asked.
class TrayStatusTimer : public platform::ui::WindowHandler {
public:
    static constexpr int64_t kPeriodMs = 1000;

    TrayStatusTimer(platform::ui::WindowSystem& system, std::weak_ptr<MainSession> session);
    ~TrayStatusTimer() override;
    TrayStatusTimer(const TrayStatusTimer&) = delete;
    TrayStatusTimer& operator=(const TrayStatusTimer&) = delete;

    intptr_t handleMessage(platform::ui::Message& message) override;

private:
    platform::ui::WindowSystem& system;
    std::weak_ptr<MainSession> session;
    platform::ui::WindowId window = 0;
};
