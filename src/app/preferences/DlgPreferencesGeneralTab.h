#pragma once

#include "app/preferences/ServerComboPage.h"

#include <list>
#include <string>

struct GeneralSettings;

// The General page (224): start at login, the qrtp:// handler, the update server with its Check
// button, and automatic update.
class DlgPreferencesGeneralTab : public ServerComboPage {
public:
    static constexpr int kTemplateId = 224;
    static constexpr int kRegisterProtocol = 1016;
    static constexpr int kLaunchAtStartup = 1017;
    static constexpr int kUpdateServer = 1022;
    static constexpr int kCheck = 1023;
    static constexpr int kAutoUpdate = 1024;

    DlgPreferencesGeneralTab(platform::ui::WindowSystem& system, const PreferencesServices& services);

    // The switches from the desktop entries and the stored update setting; the update servers
    // (the stored one first, even when empty) into the combo box.
    void loadSettings(const std::list<std::string>& updateServers);
    // Received settings: the switches and, when there is one, the first update server alone.
    void showSettings(const GeneralSettings& general);
    // Stores the update server (when typed) and automatic update.
    void OnOK();

protected:
    void onServerAction(const std::string& server) override;
};
