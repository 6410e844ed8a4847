#pragma once

#include "app/preferences/PreferenceTabCtrl.h"
#include "app/preferences/PreferencesServices.h"
#include "app/settings/DiagnosticLogSettings.h"
#include "platform/ui/Dialog.h"

#include <list>
#include <string>

struct GeneralSettings;

// The modeless "Ambrel Preferences" window (223): four pages in a tab control, reloaded every time
// the window is shown; OK saves the pages in order and stays on the first that cannot be saved,
// Cancel hides the window and forgets the edits (the trusted commands' pending removals too).
// Made once by the main dialog and kept for the rest of the run. GUI thread.
class DlgPreferences : public platform::ui::Dialog {
public:
    static constexpr int kTemplateId = 223;

    DlgPreferences(platform::ui::WindowSystem& system, PreferencesServices services,
                   platform::ui::WindowId parent = 0);
    ~DlgPreferences() override;

    // Creates the window on first use, reloads the pages and shows the window on top.
    void showPreferences();
    // Every page from the desktop entries, the registry and the loaded configurations.
    void loadSettings();
    // Received settings while the window is visible: shown on the pages; the diagnostics are
    // stored too (the rest the settings store writes itself).
    void applySyncedSettings(const GeneralSettings& general, const std::list<std::string>& trustedCommands,
                             const DiagnosticLogMap& diagnostics);
    void refreshLastSyncTime();

    PreferenceTabCtrl& tabs() { return tabControl; }

protected:
    void onInitDialog() override;
    void onOK() override;
    void onCancel() override;
    void onCommand(int controlId, uint16_t code) override;

private:
    std::string programPath() const;
    void applyStartupShortcut();
    void applyProtocolHandler();
    std::list<std::string> serversWithFirst(const std::string& first);

    PreferencesServices services;
    PreferenceTabCtrl tabControl;
};
