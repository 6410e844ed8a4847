/*
 * Holds the preference pages in one window and drives their loading and saving. Showing the window
 * creates it or, if it exists, reloads its pages; in both cases loadSettings fills them from the
 * stored settings. OK applies the desktop integration and the command removals first, then saves
 * the general, diagnostic and synchronization pages in turn, stopping at the first that reports a
 * failure. OK and Cancel hide the window, so the page objects and their state live on between
 * showings.
 */
#include "app/preferences/DlgPreferences.h"

#include "app/preferences/DlgPreferenceDiagnosticTab.h"
#include "app/preferences/DlgPreferencesCmdTab.h"
#include "app/preferences/DlgPreferencesGeneralTab.h"
#include "app/preferences/DlgPreferencesSyncSettinsTab.h"
#include "app/preferences/PreferencePages.h"
#include "app/settings/AmbrelSettings.h"
#include "app/settings/GeneralSettings.h"
#include "app/settings/desktop/ProtocolHandler.h"
#include "app/settings/desktop/StartupShortcut.h"
#include "base/ezo/ResourceStrings.h"
#include "base/text/SystemErrorText.h"
#include "platform/process/Process.h"
#include "platform/system/SystemError.h"
#include "platform/ui/MessageBox.h"
#include "sysint/update/UpdateSettings.h"

using namespace platform::ui;

namespace {

constexpr unsigned kRemoveHandlerFailedText = 48004;

DialogTemplate preferencesTemplate() {
    return {DlgPreferences::kTemplateId,
            "Ambrel Preferences",
            239,
            210,
            false,
            {
                {ControlKind::TabControl, PreferenceTabCtrl::kControlId, "", {7, 7, 225, 179}, 0},
                {ControlKind::Button, IDOK, "OK", {128, 191, 50, 14}, style::kDefaultButton},
                {ControlKind::Button, IDCANCEL, "Cancel", {182, 191, 50, 14}, 0},
            }};
}

} // namespace

// The tab control is built from the services member, not from the parameter, which has been moved
// from by then. That needs services to stay declared before tabControl in the class.
DlgPreferences::DlgPreferences(WindowSystem& system, PreferencesServices given, WindowId parent)
    : Dialog(system, preferencesTemplate(), parent), services(std::move(given)),
      tabControl(system, services) {}

// The pages' windows end with this one, before the page objects go.
DlgPreferences::~DlgPreferences() {
    if (isOpen())
        destroyWindow();
}

void DlgPreferences::onInitDialog() {
    // The pages must exist before loadSettings, which sets their controls.
    tabControl.createPages(*this);
    loadSettings();
}

void DlgPreferences::showPreferences() {
    if (!isOpen()) {
        create(); // loads the pages
    } else {
        // An open window gets no second onInitDialog, so the reload has to be asked for here.
        loadSettings();
    }
    showWindow(true);
    bringToTop();
}

std::list<std::string> DlgPreferences::serversWithFirst(const std::string& first) {
    std::list<std::string> servers;
    if (services.accessPoints)
        services.accessPoints(servers);
    // Removes each copy of the first server before putting it in front, so it appears once.
    // Servers a, b, c with first b become b, a, c. An empty first still takes the front place, as
    // an empty entry.
    servers.remove(first);
    servers.push_front(first);
    return servers;
}

void DlgPreferences::loadSettings() {
    tabControl.general().loadSettings(serversWithFirst(UpdateSettings::getAutoUpdateServer()));
    tabControl.commands().loadSettings();
    tabControl.diagnostic().selectFirstComponent();
    DlgPreferencesSyncSettinsTab& sync = tabControl.synchronization();
    sync.fillServerList(serversWithFirst(AmbrelSettings().GetSyncServer()));
    sync.loadFlags();
    sync.refreshLastSyncTime();
}

std::string DlgPreferences::programPath() const {
    // A path given with the services wins; otherwise the running process supplies its own.
    return services.programPath.empty() ? platform::executablePath(platform::currentProcessId())
                                        : services.programPath;
}

void DlgPreferences::applyStartupShortcut() {
    StartupShortcut::set(tabControl.general().checked(DlgPreferencesGeneralTab::kLaunchAtStartup),
                         programPath());
}

void DlgPreferences::applyProtocolHandler() {
    if (tabControl.general().checked(DlgPreferencesGeneralTab::kRegisterProtocol)) {
        ProtocolHandler::registerHandler(programPath());
        return;
    }
    // The result is an errno value, with 0 for success. It is turned into a Windows error code
    // below because the reason text is looked up by that. A failure just warns, and OK carries on.
    const int error = ProtocolHandler::unregisterHandler();
    if (error == 0)
        return;
    const std::string reason = systemErrorText(platform::windowsErrorFromErrno(error));
    messageBox(windowSystem(), windowId(), FormatResourceString(kRemoveHandlerFailedText, reason.c_str()),
               FormatResourceString(preferences::kCaptionText), MB_ICONWARNING);
}

// The order matters when a page refuses: steps already done are not rolled back, the refusing page
// comes to the front and the window stays open. The next OK runs the whole sequence again, with
// the removal list already emptied by the first.
void DlgPreferences::onOK() {
    applyStartupShortcut();
    applyProtocolHandler();
    tabControl.commands().applyRemovals();
    DlgPreferencesGeneralTab& general = tabControl.general();
    general.OnOK();
    if (general.saveFailed()) {
        tabControl.selectTab(PreferenceTabCtrl::kGeneral);
        return;
    }
    DlgPreferenceDiagnosticTab& diagnostic = tabControl.diagnostic();
    diagnostic.OnOK();
    if (diagnostic.saveFailed()) {
        tabControl.selectTab(PreferenceTabCtrl::kDiagnostic);
        return;
    }
    DlgPreferencesSyncSettinsTab& sync = tabControl.synchronization();
    sync.OnOK();
    if (sync.saveFailed()) {
        tabControl.selectTab(PreferenceTabCtrl::kSynchronization);
        return;
    }
    // Runs after the last page has saved, so an automatic synchronization starts from the new
    // settings.
    if (services.autoSync)
        services.autoSync();
    showWindow(false);
}

void DlgPreferences::onCancel() {
    // Pending removals are dropped at once, as they live in a list and not in a control. The
    // window is just hidden, and the next showPreferences reloads it.
    tabControl.commands().dropRemovals();
    showWindow(false);
}

void DlgPreferences::onCommand(int controlId, uint16_t code) {
    if (controlId == PreferenceTabCtrl::kControlId && code == notification::kTabChanged) {
        tabControl.onSelectionChanged();
        return;
    }
    Dialog::onCommand(controlId, code);
}

// Replacing the command list also drops the removals the user has pending, since they referred to
// the old rows. The true passed with the diagnostics updates the page's entries as well as the
// store; otherwise a later OK could write the older values back.
void DlgPreferences::applySyncedSettings(const GeneralSettings& general,
                                         const std::list<std::string>& trustedCommands,
                                         const DiagnosticLogMap& diagnostics) {
    tabControl.general().showSettings(general);
    tabControl.commands().showCommands(trustedCommands);
    tabControl.diagnostic().applyDiagnostics(diagnostics, true);
}

void DlgPreferences::refreshLastSyncTime() {
    tabControl.synchronization().refreshLastSyncTime();
}
