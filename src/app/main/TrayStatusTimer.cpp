/*
 * Owns a window with a periodic timer and passes each tick on to the session client as a status
 * update.
 */
#include "app/main/TrayStatusTimer.h"

#include "app/main/MainSession.h"
#include "app/main/SessionClient.h"
#include "platform/ui/WindowSystem.h"

namespace {

constexpr uintptr_t kStatusTimer = 1;

} // namespace

TrayStatusTimer::TrayStatusTimer(platform::ui::WindowSystem& system, std::weak_ptr<MainSession> session)
    : system(system), session(std::move(session)) {
    window = system.createWindow(*this, "Ambrel tray status");
    system.setTimer(window, kStatusTimer, kPeriodMs);
}

TrayStatusTimer::~TrayStatusTimer() {
    // The window was created with this object as its handler, so it must not outlive it.
    system.destroyWindow(window);
}

intptr_t TrayStatusTimer::handleMessage(platform::ui::Message& message) {
    if (message.message != platform::ui::message::kTimer || message.wParam != kStatusTimer)
        return 0;
    // The locked pointer keeps the session alive until updateStatus returns.
    if (const std::shared_ptr<MainSession> alive = session.lock())
        alive->client().updateStatus();
    return 0;
}
