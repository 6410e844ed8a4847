#pragma once

#include "app/settings/DiagnosticLogSettings.h"
#include "app/settings/GeneralSettings.h"
#include "session/stores/Bookmark.h"

#include <list>
#include <string>
#include <vector>

// The user's whole synchronised state, as the settings document carries it in either direction.
struct SettingsState {
    GeneralSettings general;
    std::list<std::string> trustedCommands;
    DiagnosticLogMap diagnostics;
    std::vector<Bookmark> favorites;
    std::vector<Bookmark> history;
    std::string trans; // the sync server's opaque token
    std::string upLoadTime;
    std::string downLoadTime;
};
