#pragma once

#include "app/preferences/ServerComboPage.h"

#include <list>
#include <string>

// The Synchronization page (254): the sync server with Synchronize Now, automatic
// synchronisation, the time of the last successful synchronisation, and the five switches of
// what is synchronised, which the user neither sees nor changes but OK stores as they were.
class DlgPreferencesSyncSettinsTab : public ServerComboPage {
public:
    static constexpr int kTemplateId = 254;
    static constexpr int kFavorites = 212;
    static constexpr int kHistory = 213;
    static constexpr int kGeneral = 214;
    static constexpr int kTrustCommands = 215;
    static constexpr int kDiagnostic = 216;
    static constexpr int kLastSync = 1063;
    static constexpr int kSyncServer = 1064;
    static constexpr int kSyncNow = 1065;
    static constexpr int kAutoSync = 1067;
    static constexpr int kDescription = 1068;

    DlgPreferencesSyncSettinsTab(platform::ui::WindowSystem& system, const PreferencesServices& services);

    // The five switches and automatic synchronisation as stored.
    void loadFlags();
    // The label shows the stored time of the last successful synchronisation.
    void refreshLastSyncTime();
    // Stores the sync server (when typed), automatic synchronisation and the five switches.
    void OnOK();

protected:
    void onInitDialog() override;
    void onServerAction(const std::string& server) override;

private:
    // Synchronize Now: on the session worker, its outcome told on the GUI thread.
    void OnBnClickedButtonSyncnow(const std::string& server);
};
