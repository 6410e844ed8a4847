#pragma once

#include <list>
#include <string>

// The "general" preferences that the settings document, the preferences window and
// AmbrelSettings::UpdatePrefences exchange.
struct GeneralSettings {
    bool launchAtStartup = false;  // the start-at-login entry exists
    bool registerProtocol = false; // the qrtp:// handler is the user's default
    // Only the first entry is ever stored or sent (the update server).
    std::list<std::string> updateServers;
    bool enableAutoUpdate = false;
};
