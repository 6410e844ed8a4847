/*
 * Forwards the application's tray calls to the platform's icon; show() sets picture and tooltip
 * before adding it, so that it appears complete.
 */
#include "app/application/interim/InterimTray.h"

#include "app/application/AmbrelVersion.h"
#include "platform/ui/UiConstants.h"

bool InterimTray::show(platform::ui::WindowId owner, uint32_t callbackMessage) {
    icon.setIcon(platform::ui::icon::kProgram);
    icon.setTooltip(ambrel_version::kProductName);
    return icon.add(owner, callbackMessage);
}

void InterimTray::showBalloon(uint32_t infoFlags, const std::string& title, const std::string& text) {
    icon.showBalloon(infoFlags, title, text);
}
