/*
 * Shows and saves the update settings and shows the desktop integration switches, which the
 * preferences window applies itself on OK. Values come either from the stored settings or from
 * received ones, and OnOK stores the update server and the automatic update switch. The Check
 * button runs an update check in two steps: the first gathers the result without touching the
 * page, the second reports it or saves the page and asks the program to exit for the update.
 */
#include "app/preferences/DlgPreferencesGeneralTab.h"

#include "app/dialogs/DlgAlert.h"
#include "app/preferences/PreferencePages.h"
#include "app/settings/GeneralSettings.h"
#include "app/settings/desktop/ProtocolHandler.h"
#include "app/settings/desktop/StartupShortcut.h"
#include "base/ezo/ResourceStrings.h"
#include "sysint/update/UpdateCheck.h"
#include "sysint/update/UpdateHelper.h"
#include "sysint/update/UpdateSettings.h"

#include <memory>

using namespace platform::ui;

namespace {

constexpr unsigned kNoUpdateServerText = 48152;
constexpr unsigned kLatestVersionText = 48153;
constexpr uint16_t kUpdatePort = 443;

DialogTemplate generalTemplate() {
    using Page = DlgPreferencesGeneralTab;
    return preferences::pageTemplate(
        Page::kTemplateId,
        {
            {ControlKind::GroupBox, IDC_STATIC, "Desktop integration", {7, 7, 208, 46}, 0},
            {ControlKind::CheckBox, Page::kLaunchAtStartup, "Launch Ambrel on startup", {14, 20, 190, 10}, 0},
            {ControlKind::CheckBox,
             Page::kRegisterProtocol,
             "Register qrtp:// protocol handler",
             {14, 35, 190, 10},
             0},
            {ControlKind::GroupBox, IDC_STATIC, "Client update", {7, 60, 208, 64}, 0},
            {ControlKind::Static, IDC_STATIC, "Update server:", {14, 74, 60, 8}, 0},
            {ControlKind::ComboBox, Page::kUpdateServer, "", {14, 85, 140, 60}, 0},
            {ControlKind::Button, Page::kCheck, "Check", {160, 84, 50, 14}, 0},
            {ControlKind::CheckBox, Page::kAutoUpdate, "Enable automatic update", {14, 105, 190, 10}, 0},
        });
}

} // namespace

DlgPreferencesGeneralTab::DlgPreferencesGeneralTab(WindowSystem& system, const PreferencesServices& services)
    : ServerComboPage(system, generalTemplate(), kUpdateServer, kCheck, kNoUpdateServerText, services) {}

void DlgPreferencesGeneralTab::loadSettings(const std::list<std::string>& updateServers) {
    setChecked(kLaunchAtStartup, StartupShortcut::exists());
    setChecked(kRegisterProtocol, ProtocolHandler::isRegistered());
    setChecked(kAutoUpdate, UpdateSettings::IsAutoUpdateEnabled());
    fillServerList(updateServers);
}

void DlgPreferencesGeneralTab::showSettings(const GeneralSettings& general) {
    setChecked(kLaunchAtStartup, general.launchAtStartup);
    setChecked(kRegisterProtocol, general.registerProtocol);
    setChecked(kAutoUpdate, general.enableAutoUpdate);
    // Without the control or without a received server, the combo box keeps its present list.
    if (!hasControl(kUpdateServer) || general.updateServers.empty())
        return;
    clearItems(kUpdateServer);
    addItem(kUpdateServer, general.updateServers.front());
    select(kUpdateServer, 0);
    // The combo box can be typed into, so its text is set along with the selection.
    setText(kUpdateServer, general.updateServers.front());
}

void DlgPreferencesGeneralTab::OnOK() {
    // Nothing between here and the last line returns early, so the flag stays set just when an
    // exception leaves the method.
    saveFailedFlag = true;
    const std::string server = serverText();
    // An empty field leaves the stored server in place instead of clearing it.
    if (!server.empty())
        UpdateSettings::setAutoUpdateServer(server.c_str(), kUpdatePort);
    UpdateSettings::SetAutoUpdateEnabled(checked(kAutoUpdate));
    saveFailedFlag = false;
}

// The Check button.
void DlgPreferencesGeneralTab::onServerAction(const std::string& server) {
    // Stored at once, without waiting for OK: the check receives no server as an argument, just
    // the flag for the service.
    UpdateSettings::setAutoUpdateServer(server.c_str(), kUpdatePort);
    // Both steps hold these shared pointers, so the results outlive this method. The first step
    // copies the services it needs and does not capture the page.
    auto checked = std::make_shared<bool>(false);
    auto outcome = std::make_shared<UpdateCheckOutcome>();
    runAway(
        [admin = services.admin, check = services.checkForUpdates, checked, outcome] {
            *checked = !admin && UpdateHelper::IsServiceInstalled(UpdateCheck::kServiceName) &&
                       UpdateHelper::IsServiceRunning(UpdateCheck::kServiceName);
            if (check)
                *outcome = check(*checked);
        },
        [this, checked, outcome] {
            // The service's state counts just when it was checked. A current client with a
            // checked, outdated service therefore gets no "latest version" message and goes on to
            // the test for an update.
            if (outcome->clientUpToDate != 0 && (!*checked || outcome->serviceUpToDate != 0)) {
                DlgAlert latest(windowSystem(), FormatResourceString(kLatestVersionText), windowId(), false);
                latest.setIcon(icon::kInformation);
                latest.DoModal();
            } else if (outcome->result == 1 && outcome->exitForUpdate != 0) {
                // Saves this page before the program is asked to exit, so its unsaved edits
                // survive the update. The other pages are not saved here.
                OnOK();
                if (services.exitForUpdate)
                    services.exitForUpdate();
            }
        });
}
