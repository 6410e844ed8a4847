#pragma once

#include "app/settings/AmbrelSettings.h"
#include "platform/ui/Message.h"

#include <functional>
#include <list>
#include <string>

namespace platform::ui {
class WindowSystem;
}

// What a synchronisation, on whatever thread it runs, tells the windows of the main dialog: the
// settings store's notices become messages posted to the main window, which hands them to the open
// preferences and favorites windows on the GUI thread. A notice without a main window is dropped.
class SettingsNotices {
public:
    static constexpr uint32_t kPreferencesReceived = platform::ui::message::kApp + 4;
    static constexpr uint32_t kLastSyncTimeChanged = platform::ui::message::kApp + 5;
    static constexpr uint32_t kFavoritesChanged = platform::ui::message::kApp + 6;

    // kPreferencesReceived's payload.
    struct ReceivedPreferences : platform::ui::MessagePayload {
        GeneralSettings general;
        std::list<std::string> trustedCommands;
        DiagnosticLogMap diagnostics;
    };

    // Fills the store's notice hooks; mainWindow gives the main window (0: none), any thread.
    static void wire(AmbrelSettings::Neighbours& neighbours, platform::ui::WindowSystem& system,
                     std::function<platform::ui::WindowId()> mainWindow);
};
