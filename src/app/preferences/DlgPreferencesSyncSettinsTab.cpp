/*
 * Shows and saves the sync server and the synchronization switches, and runs a synchronization on
 * demand. The preferences window fills the controls through fillServerList and loadFlags before
 * OnOK writes them back. Synchronize Now does its work in one step and reports in a second, which
 * refreshes the time shown on success, passes an error with a code to the alert service, or shows
 * a message for any other failure.
 */
#include "app/preferences/DlgPreferencesSyncSettinsTab.h"

#include "app/preferences/PreferencePages.h"
#include "app/settings/AmbrelSettings.h"
#include "base/ezo/Ezo.h"
#include "base/ezo/ResourceStrings.h"
#include "base/log/Logger.h"

#include <memory>

using namespace platform::ui;

namespace {

constexpr unsigned kNoSyncServerText = 48161;
constexpr unsigned kSyncSucceededText = 48162;
constexpr unsigned kSyncFailedText = 48163;
constexpr unsigned kLastSyncText = 48168;
constexpr int32_t kCannotConnect = 5030008;
constexpr int kSyncPort = 443;

DialogTemplate syncTemplate() {
    using Page = DlgPreferencesSyncSettinsTab;
    // The five check boxes for the kinds of data are hidden but still in use: loadFlags puts the
    // stored flags into them and OnOK reads them back. Removing the controls would break that
    // round trip.
    const uint32_t hidden = style::kHidden;
    return preferences::pageTemplate(
        Page::kTemplateId,
        {
            {ControlKind::GroupBox, IDC_STATIC, "Client Synchronization", {7, 7, 208, 149}, 0},
            {ControlKind::Static, IDC_STATIC, "Sync Server:", {14, 22, 60, 8}, 0},
            {ControlKind::ComboBox, Page::kSyncServer, "", {14, 33, 120, 60}, 0},
            {ControlKind::Button, Page::kSyncNow, "Synchronize Now", {140, 32, 68, 14}, 0},
            {ControlKind::CheckBox,
             Page::kAutoSync,
             "Enable automatic synchronization",
             {14, 54, 190, 10},
             0},
            {ControlKind::CheckBox, Page::kFavorites, "Favorites", {14, 68, 90, 10}, hidden},
            {ControlKind::CheckBox, Page::kHistory, "History", {110, 68, 90, 10}, hidden},
            {ControlKind::CheckBox, Page::kGeneral, "General Settings", {14, 80, 90, 10}, hidden},
            {ControlKind::CheckBox, Page::kTrustCommands, "Trust Commands", {110, 80, 90, 10}, hidden},
            {ControlKind::CheckBox, Page::kDiagnostic, "Diagnostic Settings", {14, 92, 90, 10}, hidden},
            {ControlKind::Static, Page::kLastSync, "Last Successful Synchronization:", {14, 106, 194, 8}, 0},
            {ControlKind::Static,
             Page::kDescription,
             "Description: Client synchronization will synchronize Ambrel preferences, history and "
             "favorites to the sync server.",
             {14, 120, 194, 30},
             0},
        });
}

} // namespace

DlgPreferencesSyncSettinsTab::DlgPreferencesSyncSettinsTab(WindowSystem& system,
                                                           const PreferencesServices& services)
    : ServerComboPage(system, syncTemplate(), kSyncServer, kSyncNow, kNoSyncServerText, services) {}

void DlgPreferencesSyncSettinsTab::onInitDialog() {
    // Replaces the template's bare caption with the formatted time as soon as the controls exist.
    refreshLastSyncTime();
}

void DlgPreferencesSyncSettinsTab::loadFlags() {
    AmbrelSettings settings;
    const SyncEnableFlags flags = settings.GetEnableSync();
    setChecked(kFavorites, flags.favorites);
    setChecked(kHistory, flags.histories);
    setChecked(kGeneral, flags.general);
    setChecked(kTrustCommands, flags.trustCommands);
    setChecked(kDiagnostic, flags.diagnostic);
    setChecked(kAutoSync, settings.GetEnableAutoSync());
}

void DlgPreferencesSyncSettinsTab::refreshLastSyncTime() {
    setText(kLastSync, FormatResourceString(kLastSyncText, AmbrelSettings().GetLastSyncTime().c_str()));
}

void DlgPreferencesSyncSettinsTab::OnOK() {
    // Cleared again at the end; with no early return in between, just an exception leaves the save
    // marked as failed.
    saveFailedFlag = true;
    AmbrelSettings settings;
    const std::string server = serverText();
    // An empty field keeps the stored server.
    if (!server.empty())
        settings.SetSyncServer(server.c_str(), kSyncPort);
    settings.SetEnableAutoSync(checked(kAutoSync));
    // The five flags are stored as one set, so each must be filled in. loadFlags has to run before
    // this, or boxes that were not loaded would be saved in whatever state they have.
    SyncEnableFlags flags;
    flags.favorites = checked(kFavorites);
    flags.histories = checked(kHistory);
    flags.general = checked(kGeneral);
    flags.trustCommands = checked(kTrustCommands);
    flags.diagnostic = checked(kDiagnostic);
    settings.SetEnableSync(flags);
    saveFailedFlag = false;
}

void DlgPreferencesSyncSettinsTab::onServerAction(const std::string& server) {
    OnBnClickedButtonSyncnow(server);
}

void DlgPreferencesSyncSettinsTab::OnBnClickedButtonSyncnow(const std::string& server) {
    // Carries the result from the first step to the second. Shared ownership keeps it alive after
    // this method has returned.
    struct Outcome {
        bool synchronized = false;
        Ezo error;
        std::string errorText;
    };
    auto outcome = std::make_shared<Outcome>();
    // The function and the server are copied into the first step, so it does not reach into the
    // page while working.
    runAway(
        [synchronize = services.synchronize, server, outcome] {
            // Without a synchronize service the result stays false, and the second step takes one
            // of the failure branches.
            if (synchronize)
                outcome->synchronized = synchronize(server, &outcome->error, &outcome->errorText);
        },
        [this, outcome] {
            if (outcome->synchronized) {
                // The time shown is read from the settings, so the label has to be filled again
                // after a successful run.
                refreshLastSyncTime();
                showMessage(FormatResourceString(kSyncSucceededText), MB_ICONINFORMATION);
                return;
            }
            // An error with a code goes to the alert service and gets no message box here, so the
            // user is not told twice.
            if (outcome->error.getCode() != 0) {
                // The detail is added before the log line and the alert, so both carry it.
                if (outcome->error.getCode() == kCannotConnect)
                    outcome->error.addDetail("show", "true");
                LOG_WARNING("Sync the settings failed, %s", outcome->error.toString().c_str());
                if (services.onAlert)
                    services.onAlert(outcome->error);
                return;
            }
            // Reached when the failure has no code: the general text comes first, the reason on
            // the next line, and the same text is logged and shown.
            const std::string text = FormatResourceString(kSyncFailedText) + "\r\n" + outcome->errorText;
            // Passed as an argument and not as the format, so a percent sign in the error text is
            // printed as it stands.
            LOG_WARNING("%s", text.c_str());
            showMessage(text, MB_OK);
        });
}
