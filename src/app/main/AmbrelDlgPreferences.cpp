/*
 * Connects the preferences window to the session and passes settings notices to the open windows.
 * showPreferences builds the window on first use from a set of callbacks and reuses it afterwards.
 * Its background work goes through queue to the session worker, and the closing step returns to
 * the GUI thread as a posted task. onSettingsNotice handles the opposite direction, from received
 * messages to the preferences and favorites windows.
 */
#include "app/api/DesktopApplication.h"
#include "app/favorites/DlgBookmark.h"
#include "app/main/AmbrelDlg.h"
#include "app/main/GuiLink.h"
#include "app/main/MainSession.h"
#include "app/main/SettingsNotices.h"
#include "app/preferences/DlgPreferences.h"
#include "app/update/DesktopUpdatePrompts.h"
#include "base/ezo/Ezo.h"
#include "platform/ui/WindowSystem.h"
#include "sysint/update/PromptedUpdateSteps.h"
#include "sysint/update/UpdateCheck.h"

using namespace platform::ui;

namespace {

// The update check of the Check button, with the program's own questions.
UpdateCheckOutcome checkForUpdates(GuiLink& gui, bool admin, bool checkService) {
    UpdateCheckOutcome outcome;
    gui.withSystem([&](WindowSystem& system) {
        // Declared before options and steps because options keeps its address; it has to live
        // until the check returns.
        DesktopUpdatePrompts prompts(system);
        UpdateOptions options;
        options.prompts = &prompts;
        options.admin = admin;
        PromptedUpdateSteps steps(options);
        outcome.result =
            UpdateCheck::ClientSoftwareUpdate(1, checkService ? 1 : 0, &outcome.exitForUpdate, steps,
                                              &outcome.clientUpToDate, &outcome.serviceUpToDate);
    });
    return outcome;
}

} // namespace

void AmbrelDlg::showPreferences() {
    if (!preferences) {
        PreferencesServices made;
        // Callbacks that capture this depend on the main window outliving the preferences window,
        // which tearDown destroys before it gives up the session.
        made.accessPoints = [this](std::list<std::string>& out) { getAccessPoints(out); };
        // A job the worker refused still ends, without its work.
        made.runAway = [this](std::function<void()> work, std::function<void()> done) {
            const bool queued = queue([work, done, gui = link](MainSession&) {
                work();
                gui->withSystem([&done](WindowSystem& system) { system.postTask(done); });
            });
            // queue also answers false when there is no session. done then runs directly, before
            // runAway returns, instead of as a posted task.
            if (!queued)
                done();
        };
        // The window does not keep the session: it goes at the end within its bound.
        made.synchronize = [weak = std::weak_ptr<MainSession>(session)](const std::string& server, Ezo* error,
                                                                        std::string* errorText) {
            MainSession orphan({});
            // The lock keeps the session alive for the length of the call even if tearDown drops
            // its reference meanwhile. If the session is already gone, the empty orphan takes the
            // call.
            const std::shared_ptr<MainSession> shared = weak.lock();
            return (shared ? *shared : orphan).syncClientSettings(server, error, errorText, 1);
        };
        // Read once, when the window is first made; later update checks reuse this value.
        const bool admin = services.app != nullptr && services.app->adminLogonUser();
        made.admin = admin;
        made.checkForUpdates = [gui = link, admin](bool checkService) {
            return checkForUpdates(*gui, admin, checkService);
        };
        made.onAlert = [gui = link](const Ezo& error) { gui->onAlert(error); };
        made.autoSync = [this] { syncClientSettingsForAuto(); };
        made.exitForUpdate = [this] { windowSystem().quit(0); };
        preferences = std::make_unique<DlgPreferences>(windowSystem(), std::move(made), windowId());
    }
    preferences->showPreferences();
}

void AmbrelDlg::onSettingsNotice(Message& received) {
    switch (received.message) {
    case SettingsNotices::kPreferencesReceived: {
        // The cast gives null for an absent payload or one of another type, and the notice is then
        // dropped. Received settings also need the window to be visible, while a new
        // synchronisation time is shown in one that is merely open.
        auto* payload = dynamic_cast<SettingsNotices::ReceivedPreferences*>(received.payload.get());
        if (payload != nullptr && preferences && preferences->isOpen() && preferences->isVisible())
            preferences->applySyncedSettings(payload->general, payload->trustedCommands,
                                             payload->diagnostics);
        return;
    }
    case SettingsNotices::kLastSyncTimeChanged:
        if (preferences && preferences->isOpen())
            preferences->refreshLastSyncTime();
        return;
    case SettingsNotices::kFavoritesChanged:
        // The favorites window does not exist until it is first asked for, so the pointer is
        // tested before isOpen.
        if (favoritesDialog && favoritesDialog->isOpen())
            favoritesDialog->refreshList();
        return;
    default:
        return;
    }
}
