/*
 * Passes the notification icon calls on to the dialog layer's tray icon, which holds all the
 * state; this class keeps no copy that could differ from it.
 */
#include "app/tray/SimpleTray.h"

SimpleTray::SimpleTray(platform::ui::WindowSystem& system) : icon(system) {}

SimpleTray::~SimpleTray() {
    remove();
}

bool SimpleTray::isShown() const {
    return icon.state().shown;
}

void SimpleTray::add(platform::ui::WindowId owner) {
    icon.add(owner, kTrayNotify);
}

void SimpleTray::remove() {
    icon.remove();
}

void SimpleTray::setIcon(int iconId) {
    icon.setIcon(iconId);
}

void SimpleTray::setTooltip(const std::string& text) {
    icon.setTooltip(text);
}

void SimpleTray::showBalloon(uint32_t infoFlags, const std::string& title, const std::string& text) {
    icon.showBalloon(infoFlags, title, text);
}

void SimpleTray::addAgainAfterHostRestart() {
    // A copy taken before the removal, so the owner is still known when the icon is added again.
    const platform::ui::TrayState current = icon.state();
    if (!current.shown)
        return;
    icon.remove();
    icon.add(current.owner, kTrayNotify);
}

platform::ui::TrayState SimpleTray::state() const {
    return icon.state();
}
