// test-label: unit race
// The main dialog's preferences window: opened from the tray menu, Synchronize Now on the session
// worker, and what a synchronisation on another thread changes reaching the open windows.
#include "app/favorites/DlgBookmark.h"
#include "app/main/SettingsNotices.h"
#include "app/main/support/FakeSessionClient.h"
#include "app/main/support/Gate.h"
#include "app/main/support/MainDialogTest.h"
#include "app/main/support/TestBookmark.h"
#include "app/preferences/DlgPreferences.h"
#include "app/preferences/DlgPreferencesCmdTab.h"
#include "app/preferences/DlgPreferencesGeneralTab.h"
#include "app/preferences/DlgPreferencesSyncSettinsTab.h"
#include "app/settings/AmbrelSettings.h"
#include "app/settings/PrivateDesktopHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <string>
#include <vector>

using namespace platform::ui;

namespace {

// The tests open the main dialog over a fake session client, reach the preferences window through
// the tray menu and then act as the user on its tabs. Changes made on another thread travel
// through the callbacks that notices() wires and wait in the GUI queue, so a test has to run
// system.processPending or runUntil before it looks at a window. The dialog owns the fake; client
// merely borrows it and must not be used once the dialog has been destroyed.
class AmbrelDlgPreferencesTest : public MainDialogTest {
protected:
    // The factory notes the raw pointer before it hands ownership over, which is how a test can
    // later read what the fake recorded.
    void openWith() {
        open({true, false, false, false}, services([this] {
                 auto made = std::make_unique<FakeSessionClient>(&clientDeleted);
                 client = made.get();
                 return made;
             }));
    }
    // Goes through the menu item on every call, so a second call exercises the path that shows an
    // existing window again. A dialog must be open, and the choice must have made the window,
    // because the result is dereferenced directly.
    DlgPreferences& preferences() {
        choose(TrayMenu::kPreferences);
        return *dialog->preferencesWindow();
    }
    // A store whose notices go to the main window, as the program's does.
    AmbrelSettings::Neighbours notices() {
        AmbrelSettings::Neighbours neighbours;
        // The window is looked up when a notice is sent, not when the callbacks are wired. Without
        // a dialog the id is 0, the case that NoticesWithoutAMainWindowAreDropped relies on. The
        // lambda holds the fixture's pointer, so the callbacks must not outlive the test.
        SettingsNotices::wire(neighbours, system, [this] { return dialog ? dialog->windowId() : 0; });
        return neighbours;
    }

    PrivateDesktopHome desktop;
    FakeSessionClient* client = nullptr;
    std::atomic<bool> clientDeleted{false};
};

TEST_F(AmbrelDlgPreferencesTest, TheMenuItemMakesTheWindowOnceAndShowsItAgainReloaded) {
    openWith();
    DlgPreferences& window = preferences();
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.title(), "Ambrel Preferences");
    EXPECT_EQ(window.parent(), dialog->windowId());
    DlgPreferencesGeneralTab& general = window.tabs().general();
    // The list begins with an empty entry, so two known servers make three items.
    EXPECT_EQ(general.items(DlgPreferencesGeneralTab::kUpdateServer),
              (std::vector<std::string>{"", "ap.example", "ap2.example:8443"}));
    ASSERT_TRUE(general.userTypes(DlgPreferencesGeneralTab::kUpdateServer, "typed.example"));
    // Cancel hides the window without destroying it. The references window and general stay valid
    // for the checks that follow.
    ASSERT_TRUE(window.userClicks(IDCANCEL));
    EXPECT_FALSE(window.isVisible());

    // The same address proves that the window was reused. Since it was reused, the typed text
    // would still be there if showing the window did not reload its fields.
    EXPECT_EQ(&preferences(), &window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(general.serverText(), "") << "the edit was dropped";
}

TEST_F(AmbrelDlgPreferencesTest, SynchronizeNowRunsOnTheWorkerAndAnswersOnTheGuiThread) {
    openWith();
    DlgPreferences& window = preferences();
    DlgPreferencesSyncSettinsTab& sync = window.tabs().synchronization();
    ASSERT_TRUE(window.userSelects(PreferenceTabCtrl::kControlId, PreferenceTabCtrl::kSynchronization));
    ASSERT_TRUE(sync.userTypes(DlgPreferencesSyncSettinsTab::kSyncServer, "sync.example:4100"));
    ASSERT_TRUE(sync.userClicks(DlgPreferencesSyncSettinsTab::kSyncNow));
    // This thread is the GUI thread and has not run its queue since the click. Even if the worker
    // has already finished, its answer cannot have enabled the button yet.
    EXPECT_FALSE(sync.enabled(DlgPreferencesSyncSettinsTab::kSyncNow)) << "while it runs";
    // Running the loop until a message box appears lets the worker's answer be delivered without a
    // fixed delay.
    system.runUntil([&] { return !backend.messageBoxes().empty(); });
    EXPECT_EQ(backend.messageBoxes()[0].request.text, "Synchronization successful.");
    EXPECT_TRUE(sync.enabled(DlgPreferencesSyncSettinsTab::kSyncNow));
    // The fake records host, port and the interactive flag in one string, so this also shows that
    // a sync started from the button is interactive.
    EXPECT_EQ(client->syncs(), std::vector<std::string>{"sync.example:4100 interactive"});
}

TEST_F(AmbrelDlgPreferencesTest, ASynchronisationElsewhereRefreshesOnlyTheVisibleWindow) {
    openWith();
    DlgPreferences& window = preferences();
    AmbrelSettings settings(notices());
    GeneralSettings general;
    general.updateServers = {"received.example"};
    // Both updates are made away from the GUI thread. The open window may change only when
    // processPending below delivers the notices.
    runBeside([&] {
        settings.UpdatePrefences(general, {"/bin/received"}, {});
        settings.UpdateLastSyncTime();
    });
    system.processPending();
    EXPECT_EQ(window.tabs().general().items(DlgPreferencesGeneralTab::kUpdateServer),
              std::vector<std::string>{"received.example"});
    EXPECT_EQ(window.tabs().commands().rows(DlgPreferencesCmdTab::kList),
              std::vector<std::vector<std::string>>{{"/bin/received"}});
    // The expected time is read back from the store, so the check does not depend on the clock.
    // Two spaces follow the colon.
    EXPECT_EQ(window.tabs().synchronization().text(DlgPreferencesSyncSettinsTab::kLastSync),
              "Last Successful Synchronization:  " + settings.GetLastSyncTime());

    // From here the window exists but is hidden. The second update must leave its controls alone,
    // so the list still holds "received.example" and not "later.example".
    ASSERT_TRUE(window.userClicks(IDCANCEL));
    general.updateServers = {"later.example"};
    runBeside([&] { settings.UpdatePrefences(general, {}, {}); });
    system.processPending();
    EXPECT_EQ(window.tabs().general().items(DlgPreferencesGeneralTab::kUpdateServer),
              std::vector<std::string>{"received.example"});
}

TEST_F(AmbrelDlgPreferencesTest, ChangedFavoritesRefreshTheOpenFavoritesWindow) {
    openWith();
    choose(TrayMenu::kManageFavorites);
    ASSERT_NE(dialog->favoritesWindow(), nullptr);
    // The favorite is added after the window was opened, so its row can only come from the notice
    // sent below.
    favorites.add(testBookmark("Synced", "ap.example", 443, "office"));
    const AmbrelSettings::Neighbours neighbours = notices();
    runBeside([&] { neighbours.favoritesChanged(); });
    system.processPending();
    // An ASSERT, because the next line indexes the first row and needs it to exist.
    ASSERT_EQ(dialog->favoritesWindow()->rows(DlgBookmark::kList).size(), 1u);
    EXPECT_EQ(dialog->favoritesWindow()->rows(DlgBookmark::kList)[0][0], "Synced");
}

TEST_F(AmbrelDlgPreferencesTest, NoticesWithoutAMainWindowAreDropped) {
    // No dialog was opened, so the three notices go out with window id 0. The test has no
    // expectations: it passes when the calls and the empty queue end without a crash.
    const AmbrelSettings::Neighbours neighbours = notices();
    neighbours.preferencesReceived(GeneralSettings{}, {"/bin/x"}, {});
    neighbours.lastSyncTimeChanged();
    neighbours.favoritesChanged();
    system.processPending();
}

// The program ends while Synchronize Now still runs: its outcome finds the window gone and does
// nothing (AddressSanitizer sees any use of the freed pages).
TEST_F(AmbrelDlgPreferencesTest, AnOutcomeAfterTheEndFindsNoWindow) {
    // Holds the session worker inside the sync call. It opens entered on arrival and goes on to
    // the fake's normal sync once the test opens release.
    class HeldSync : public FakeSessionClient {
    public:
        using FakeSessionClient::FakeSessionClient;
        bool syncClientSettings(const std::string& host, uint16_t port, Ezo* error, std::string* errorText,
                                bool interactive) override {
            entered.open();
            release.wait();
            return FakeSessionClient::syncClientSettings(host, port, error, errorText, interactive);
        }
        Gate entered;
        Gate release;
    };
    HeldSync* held = nullptr;
    open({true, false, false, false}, services([&] {
             auto made = std::make_unique<HeldSync>(&clientDeleted);
             held = made.get();
             return made;
         }));
    DlgPreferences& window = preferences();
    DlgPreferencesSyncSettinsTab& sync = window.tabs().synchronization();
    ASSERT_TRUE(sync.userTypes(DlgPreferencesSyncSettinsTab::kSyncServer, "sync.example"));
    ASSERT_TRUE(sync.userClicks(DlgPreferencesSyncSettinsTab::kSyncNow));
    // Makes sure the job is really running. Otherwise DestroyWindow could come before the sync had
    // started, and there would be no late outcome to test.
    ASSERT_TRUE(held->entered.wait());
    // Opened before DestroyWindow because that call occupies this thread, and nobody else could
    // free the worker meanwhile. From here the sync finishes alongside the teardown, so its
    // outcome may arrive at any point of it.
    held->release.open();
    dialog->DestroyWindow();
    EXPECT_EQ(dialog->preferencesWindow(), nullptr);
    // A sync that succeeds with the window open shows a message box, so an empty list means the
    // outcome was dropped.
    EXPECT_TRUE(backend.messageBoxes().empty());
}

} // namespace
