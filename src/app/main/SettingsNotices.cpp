/*
 * Turns three notices of the settings store into messages posted to the main window. mainWindow is
 * asked at each notice, not at wiring, so the current window is used.
 */
#include "app/main/SettingsNotices.h"

#include "platform/ui/WindowSystem.h"

#include <memory>

using namespace platform::ui;

// The hooks keep a reference to system, which must therefore outlive them.
void SettingsNotices::wire(AmbrelSettings::Neighbours& neighbours, WindowSystem& system,
                           std::function<WindowId()> mainWindow) {
    neighbours.favoritesChanged = [&system, mainWindow] { system.post(mainWindow(), kFavoritesChanged); };
    neighbours.lastSyncTimeChanged = [&system, mainWindow] {
        system.post(mainWindow(), kLastSyncTimeChanged);
    };
    neighbours.preferencesReceived = [&system, mainWindow](const GeneralSettings& general,
                                                           const std::list<std::string>& trustedCommands,
                                                           const DiagnosticLogMap& diagnostics) {
        // The message is handled later, so it owns copies and not references to the caller's
        // arguments.
        auto received = std::make_unique<ReceivedPreferences>();
        received->general = general;
        received->trustedCommands = trustedCommands;
        received->diagnostics = diagnostics;
        system.post(mainWindow(), kPreferencesReceived, 0, 0, std::move(received));
    };
}
