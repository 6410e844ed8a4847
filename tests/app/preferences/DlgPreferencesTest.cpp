// test-label: unit
// The preferences window without a display: its pages loaded from the stores, OK saving them in
// order, Cancel, the lists of servers, Check and Synchronize Now with their messages.
#include "app/alerts/AlertRouting.h"
#include "app/preferences/PreferencesWindowTest.h"
#include "app/settings/AmbrelSettings.h"
#include "app/settings/desktop/StartupShortcut.h"
#include "base/ezo/Ezo.h"
#include "fixtures/fakes/FakeTray.h"
#include "session/stores/TrustedCommands.h"
#include "sysint/update/UpdateSettings.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace platform::ui;

namespace {

using Page = PreferenceTabCtrl;
using Rows = std::vector<std::vector<std::string>>;

// Reads the store and not the page, so a test can tell a deletion in the view from a saved one.
std::vector<std::string> storedCommands() {
    std::vector<std::string> stored;
    getTrustedCommands(stored);
    return stored;
}

class DlgPreferencesTest : public PreferencesWindowTest {};

TEST_F(DlgPreferencesTest, OkSavesThePagesInOrderAndStaysOnTheFirstThatCannotBeSaved) {
    open();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->items(Page::kControlId),
              (std::vector<std::string>{"General", "Trusted Commands", "Diagnostic", "Synchronization"}));
    EXPECT_EQ(window->tabs().currentPage(), Page::kGeneral);
    // Valid changes go on the pages before and after Diagnostic, and the clash on Diagnostic
    // itself, so the result shows where saving stopped.
    ASSERT_TRUE(general().userTypes(DlgPreferencesGeneralTab::kUpdateServer, "updates.example"));
    ASSERT_TRUE(general().userChecks(DlgPreferencesGeneralTab::kAutoUpdate, true));
    ASSERT_TRUE(chooseTab(Page::kSynchronization));
    ASSERT_TRUE(sync().userTypes(DlgPreferencesSyncSettinsTab::kSyncServer, "sync.example:4100"));
    ASSERT_TRUE(sync().userChecks(DlgPreferencesSyncSettinsTab::kAutoSync, true));
    // The program's log file typed as the Probex client's.
    ASSERT_TRUE(chooseTab(Page::kDiagnostic));
    ASSERT_TRUE(diagnostic().userSelects(DlgPreferenceDiagnosticTab::kComponent, 1));
    // Differs from the program's %TEMP%/debug.txt in separator and letter case alone, which still
    // counts as the same file.
    ASSERT_TRUE(diagnostic().userTypes(DlgPreferenceDiagnosticTab::kLogFile, "%TEMP%\\DEBUG.txt"));
    // OK is clicked from another page, so the jump to Diagnostic can be seen.
    ASSERT_TRUE(chooseTab(Page::kGeneral));

    ASSERT_TRUE(window->userClicks(IDOK));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->tabs().currentPage(), Page::kDiagnostic);
    // The tab control must follow the page; otherwise the tab marked and the page shown would
    // differ.
    EXPECT_EQ(window->selection(Page::kControlId), Page::kDiagnostic);
    EXPECT_EQ(messages(), std::vector<std::string>{"The log file cannot be overlapped"});
    // Saving goes page by page without undoing: what General stored stays, although a later page
    // is refused.
    EXPECT_EQ(UpdateSettings::getAutoUpdateServer(), "updates.example") << "the page before is saved";
    EXPECT_TRUE(UpdateSettings::IsAutoUpdateEnabled());
    AmbrelSettings settings;
    EXPECT_EQ(settings.GetSyncServer(), "") << "the page after is not";
    EXPECT_FALSE(settings.GetEnableAutoSync());
    // The switch for automatic synchronization was checked, but its page was not reached, so
    // nothing starts yet.
    EXPECT_EQ(autoSyncs, 0);

    // A name of its own removes the clash, and the second OK gets through to the Synchronization
    // page.
    ASSERT_TRUE(diagnostic().userTypes(DlgPreferenceDiagnosticTab::kLogFile, "%TEMP%\\probex-own.txt"));
    ASSERT_TRUE(window->userClicks(IDOK));
    EXPECT_FALSE(window->isVisible());
    // The settings object was made before this save and still gives the new value, so it reads the
    // store on each call.
    EXPECT_EQ(settings.GetSyncServer(), "sync.example:4100");
    EXPECT_TRUE(settings.GetEnableAutoSync());
    // One start for the two clicks on OK: the refused one did not count.
    EXPECT_EQ(autoSyncs, 1);
}

TEST_F(DlgPreferencesTest, WithoutServersTheListsHoldOneEmptyEntryAndCheckAsksForAServer) {
    bool checked = false;
    // Services are filled in before open, which builds the window with them.
    made.checkForUpdates = [&checked](bool) {
        checked = true;
        return UpdateCheckOutcome{};
    };
    open();
    // The single entry is an empty string and is selected, so the box has a selection even without
    // servers.
    EXPECT_EQ(general().items(DlgPreferencesGeneralTab::kUpdateServer), std::vector<std::string>{""});
    EXPECT_EQ(general().selection(DlgPreferencesGeneralTab::kUpdateServer), 0);
    // The button is enabled with the empty entry, so the click itself has to ask for a server.
    // Emptying the text by typing disables it instead, as the next test shows.
    EXPECT_TRUE(general().enabled(DlgPreferencesGeneralTab::kCheck));
    ASSERT_TRUE(general().userClicks(DlgPreferencesGeneralTab::kCheck));
    EXPECT_EQ(alerts, std::vector<std::string>{"You must specify an update server."});
    // The alert replaces the check: the callback was not reached.
    EXPECT_FALSE(checked);

    ASSERT_TRUE(chooseTab(Page::kSynchronization));
    EXPECT_TRUE(sync().enabled(DlgPreferencesSyncSettinsTab::kSyncNow));
    ASSERT_TRUE(sync().userClicks(DlgPreferencesSyncSettinsTab::kSyncNow));
    EXPECT_EQ(alerts.back(), "You must specify an sync server.");
}

TEST_F(DlgPreferencesTest, TheButtonsFollowTheComboBoxes) {
    accessPoints = {"ap.example"};
    open();
    using General = DlgPreferencesGeneralTab;
    EXPECT_TRUE(general().enabled(General::kCheck));
    ASSERT_TRUE(general().userTypes(General::kUpdateServer, ""));
    EXPECT_FALSE(general().enabled(General::kCheck));
    ASSERT_TRUE(general().userTypes(General::kUpdateServer, "u"));
    EXPECT_TRUE(general().enabled(General::kCheck));
    ASSERT_TRUE(general().userTypes(General::kUpdateServer, ""));
    // Position 0 is the empty entry, as no server is stored; the access point follows at 1.
    // Choosing it must enable the button although the text was empty just before.
    ASSERT_TRUE(general().userSelects(General::kUpdateServer, 1));
    EXPECT_TRUE(general().enabled(General::kCheck));
    EXPECT_EQ(general().serverText(), "ap.example");
}

TEST_F(DlgPreferencesTest, AStoredServerThatIsAnAccessPointIsListedOnceAndFirst) {
    // Both stored servers are among the access points, neither of them in first place, so moving
    // to the front and dropping the duplicate can both be seen.
    accessPoints = {"one.example", "sync.example:4100", "updates.example", "two.example"};
    AmbrelSettings().SetSyncServer("sync.example", 4100);
    UpdateSettings::setAutoUpdateServer("updates.example", 443);
    open();
    // The stored server leads and the rest keep their order: the second access point moves to the
    // front, and one.example, updates.example and two.example follow.
    EXPECT_EQ(
        sync().items(DlgPreferencesSyncSettinsTab::kSyncServer),
        (std::vector<std::string>{"sync.example:4100", "one.example", "updates.example", "two.example"}));
    EXPECT_EQ(sync().serverText(), "sync.example:4100");
    // The server stored with port 443 is listed without a port and so matches the access point
    // updates.example; 4100 stays part of the other name.
    EXPECT_EQ(
        general().items(DlgPreferencesGeneralTab::kUpdateServer),
        (std::vector<std::string>{"updates.example", "one.example", "sync.example:4100", "two.example"}));
}

TEST_F(DlgPreferencesTest, TheHiddenSwitchesKeepTheirStoredValuesThroughOk) {
    // The second pattern is the opposite of the first, so each switch is tried both on and off,
    // and a fixed value written by OK would be noticed.
    const SyncEnableFlags patterns[] = {{true, false, true, false, true}, {false, true, false, true, false}};
    for (const SyncEnableFlags& stored : patterns) {
        AmbrelSettings().SetEnableSync(stored);
        open();
        // The user has no way to change a hidden switch, so OK has to write back what was loaded.
        EXPECT_FALSE(sync().shown(DlgPreferencesSyncSettinsTab::kFavorites));
        ASSERT_TRUE(window->userClicks(IDOK));
        const SyncEnableFlags kept = AmbrelSettings().GetEnableSync();
        EXPECT_EQ(kept.favorites, stored.favorites);
        EXPECT_EQ(kept.histories, stored.histories);
        EXPECT_EQ(kept.general, stored.general);
        EXPECT_EQ(kept.trustCommands, stored.trustCommands);
        EXPECT_EQ(kept.diagnostic, stored.diagnostic);
    }
}

TEST_F(DlgPreferencesTest, TwoSelectedCommandsDeletedGoFromTheViewAtOnceAndFromTheStoreAtOk) {
    setTrustedCommands({"/bin/a", "/bin/b", "/bin/c"});
    open();
    ASSERT_TRUE(chooseTab(Page::kTrustedCommands));
    using Commands = DlgPreferencesCmdTab;
    EXPECT_EQ(commands().control(Commands::kList)->columns, std::vector<std::string>{"Command"});
    EXPECT_FALSE(commands().enabled(Commands::kDelete));
    // The rows are not adjacent: once row 0 is gone, the former row 2 is row 1. Deleting by the
    // old positions from the top would miss /bin/c.
    ASSERT_TRUE(commands().userSelectsRows(Commands::kList, {0, 2}));
    EXPECT_TRUE(commands().enabled(Commands::kDelete));
    ASSERT_TRUE(commands().userClicks(Commands::kDelete));
    EXPECT_EQ(commands().rows(Commands::kList), Rows{{"/bin/b"}});
    // The selection went with the rows, so there is nothing left to delete.
    EXPECT_FALSE(commands().enabled(Commands::kDelete));
    // All three are still stored; the page holds the removals until OK.
    EXPECT_EQ(storedCommands().size(), 3u);
    ASSERT_TRUE(window->userClicks(IDOK));
    EXPECT_EQ(storedCommands(), std::vector<std::string>{"/bin/b"});
}

TEST_F(DlgPreferencesTest, CancelForgetsTheDeletedCommands) {
    setTrustedCommands({"/bin/a", "/bin/b"});
    open();
    ASSERT_TRUE(chooseTab(Page::kTrustedCommands));
    ASSERT_TRUE(commands().userSelectsRows(DlgPreferencesCmdTab::kList, {0}));
    ASSERT_TRUE(commands().userClicks(DlgPreferencesCmdTab::kDelete));
    ASSERT_TRUE(window->userClicks(IDCANCEL));
    EXPECT_FALSE(window->isVisible());
    // The pending removals must be dropped with Cancel, or the next OK would carry them out.
    EXPECT_TRUE(commands().removals().empty());

    open();
    EXPECT_EQ(commands().rows(DlgPreferencesCmdTab::kList), (Rows{{"/bin/a"}, {"/bin/b"}}));
    // OK after reopening proves that nothing from the cancelled session reaches the store.
    ASSERT_TRUE(window->userClicks(IDOK));
    EXPECT_EQ(storedCommands(), (std::vector<std::string>{"/bin/a", "/bin/b"}));
}

// The pages name what their switches do on this system: a desktop entry and a link handler.
TEST_F(DlgPreferencesTest, ThePagesNameWhatTheyHoldOnThisSystem) {
    open();
    std::vector<std::string> groups;
    for (const platform::ui::ControlState& control : general().controls())
        if (control.kind == platform::ui::ControlKind::GroupBox)
            groups.push_back(control.text);
    // The comparison covers the order of the group boxes too, as they come in the page's control
    // list.
    EXPECT_EQ(groups, (std::vector<std::string>{"Desktop integration", "Client update"}));
    // The text of each control on all four pages is searched, whether or not its page is shown.
    const std::vector<const platform::ui::Dialog*> pages{&general(), &commands(), &diagnostic(), &sync()};
    for (const platform::ui::Dialog* page : pages)
        for (const platform::ui::ControlState& control : page->controls())
            EXPECT_EQ(control.text.find("Windows"), std::string::npos) << control.text;
}

TEST_F(DlgPreferencesTest, TheStartEntryFollowsItsSwitchAndAMissingHandlerIsRemovedSilently) {
    open();
    EXPECT_FALSE(general().checked(DlgPreferencesGeneralTab::kLaunchAtStartup));
    ASSERT_TRUE(general().userChecks(DlgPreferencesGeneralTab::kLaunchAtStartup, true));
    ASSERT_TRUE(window->userClicks(IDOK));
    ASSERT_TRUE(std::filesystem::is_regular_file(desktop.autostartEntry()));
    // OK ran with the link handler switched off and none registered; removing what is absent must
    // not bring a message.
    EXPECT_TRUE(messages().empty());

    open();
    // The reopened page reads its switch from what the first OK left behind.
    EXPECT_TRUE(general().checked(DlgPreferencesGeneralTab::kLaunchAtStartup));
    EXPECT_FALSE(general().checked(DlgPreferencesGeneralTab::kRegisterProtocol));
    ASSERT_TRUE(general().userChecks(DlgPreferencesGeneralTab::kLaunchAtStartup, false));
    ASSERT_TRUE(window->userClicks(IDOK));
    // Clearing the switch deletes the entry itself at OK.
    EXPECT_FALSE(std::filesystem::exists(desktop.autostartEntry()));
    EXPECT_TRUE(messages().empty());
}

TEST_F(DlgPreferencesTest, CheckTellsWhenTheProgramIsCurrentAndEndsItForItsUpdate) {
    struct Case {
        const char* name;
        UpdateCheckOutcome outcome;
        std::vector<std::string> alerts;
        int exits;
    };
    // One case with an alert, one that ends the program, and one that does neither, so each effect
    // is also checked for its absence.
    const Case cases[] = {
        {"current", {0, 0, 1, 0}, {"You are using the latest version."}, 0},
        {"updating", {1, 1, 0, 0}, {}, 1},
        {"declined", {0, 0, 0, 0}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int exits = 0;
        // Starts as true, so the expectation below fails if the callback is not called at all.
        bool serviceChecked = true;
        made.checkForUpdates = [&](bool checkService) {
            serviceChecked = checkService;
            return c.outcome;
        };
        made.exitForUpdate = [&exits] { ++exits; };
        // The window of the case before is dropped, so that open builds one with the callbacks of
        // this case.
        window.reset();
        alerts.clear();
        open();
        ASSERT_TRUE(general().userTypes(DlgPreferencesGeneralTab::kUpdateServer, "updates.example:8443"));
        ASSERT_TRUE(general().userClicks(DlgPreferencesGeneralTab::kCheck));
        EXPECT_EQ(alerts, c.alerts);
        if (!alerts.empty()) {
            EXPECT_EQ(alertIcons.back(), icon::kInformation);
        }
        EXPECT_EQ(exits, c.exits);
        EXPECT_FALSE(serviceChecked) << "an administrator's service is not checked";
        // Check stores the typed server by itself; OK is not clicked here.
        EXPECT_EQ(UpdateSettings::getAutoUpdateServer(), "updates.example:8443") << "stored as typed";
    }
}

TEST_F(DlgPreferencesTest, SynchronizeNowReportsEachOutcome) {
    FakeTray tray;
    AlertRouting routing(tray, AlertRouting::alertDialog(system));
    std::vector<Ezo> routed;
    // The alert is recorded and also sent through real routing, so the test can inspect it and see
    // whether its dialog opens. Routing gets a copy, which leaves the page's alert untouched.
    made.onAlert = [&](const Ezo& error) {
        routed.push_back(error);
        Ezo copy(error);
        routing.onAlert(copy);
    };
    struct Case {
        const char* name;
        bool synchronized;
        uint32_t code;
        std::string errorText;
        std::vector<std::string> boxes;
        size_t routed;
    };
    // Success and a failure without a code give a message box, the failure with the server's text
    // on a second line. A failure with a code goes to onAlert and gives no box.
    const Case cases[] = {
        {"success", true, 0, "", {"Synchronization successful."}, 0},
        {"no code",
         false,
         0,
         "The server does not support client synchronization.",
         {"Synchronization failed.\r\nThe server does not support client synchronization."},
         0},
        {"cannot connect", false, 5030008, "", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string asked;
        // Stands in for the synchronization with the server. The error is assigned for a code
        // other than 0; otherwise it stays as the page passed it.
        made.synchronize = [&](const std::string& server, Ezo* error, std::string* errorText) {
            asked = server;
            if (c.code != 0)
                *error = Ezo(c.code);
            *errorText = c.errorText;
            // A successful run records its time here, before returning, so the page finds it when
            // it renews its label.
            if (c.synchronized)
                AmbrelSettings().SetLastSyncTime();
            return c.synchronized;
        };
        window.reset();
        routed.clear();
        // Boxes and alert dialogs add up over the cases, so the counts before this one are kept
        // and the difference is compared.
        const size_t boxesBefore = messages().size();
        const int alertsBefore = opened(DlgAlert::kTemplateId);
        open();
        ASSERT_TRUE(chooseTab(Page::kSynchronization));
        ASSERT_TRUE(sync().userTypes(DlgPreferencesSyncSettinsTab::kSyncServer, "sync.example:4100"));
        ASSERT_TRUE(sync().userClicks(DlgPreferencesSyncSettinsTab::kSyncNow));
        EXPECT_EQ(asked, "sync.example:4100");
        const std::vector<std::string> all = messages();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(boxesBefore), all.end()), c.boxes);
        ASSERT_EQ(routed.size(), c.routed);
        if (c.routed != 0) {
            const char* show = routed[0].getDetails().find("show");
            // A missing detail gives a failed expectation and no crash, since the comparison
            // accepts a null pointer.
            EXPECT_STREQ(show, "true");
            EXPECT_EQ(opened(DlgAlert::kTemplateId), alertsBefore + 1) << "shown, not only logged";
        }
        if (c.synchronized) {
            EXPECT_EQ(sync().text(DlgPreferencesSyncSettinsTab::kLastSync),
                      "Last Successful Synchronization:  " + AmbrelSettings().GetLastSyncTime());
        }
    }
}

TEST_F(DlgPreferencesTest, ReceivedSettingsShowOnTheOpenPages) {
    open();
    // This variable hides the fixture's function of the same name, which is why the page is
    // reached through this-> below.
    GeneralSettings general;
    general.launchAtStartup = true;
    general.registerProtocol = true;
    general.enableAutoUpdate = true;
    // Two servers are received, but the list is expected to hold the first alone.
    general.updateServers = {"received.example", "second.example"};
    DiagnosticLogMap diagnostics;
    diagnostics[0] = DiagnosticLogSettings{0, 3, "%TEMP%\\received.log", 0xFFFFFFFF, "", false};
    // Applied while General is shown and without OK; the pages behind it must take their values as
    // well.
    window->applySyncedSettings(general, {"/bin/received"}, diagnostics);

    using General = DlgPreferencesGeneralTab;
    EXPECT_TRUE(this->general().checked(General::kLaunchAtStartup));
    EXPECT_TRUE(this->general().checked(General::kRegisterProtocol));
    EXPECT_TRUE(this->general().checked(General::kAutoUpdate));
    EXPECT_EQ(this->general().items(General::kUpdateServer), std::vector<std::string>{"received.example"});
    EXPECT_EQ(this->general().serverText(), "received.example");
    EXPECT_EQ(commands().rows(DlgPreferencesCmdTab::kList), Rows{{"/bin/received"}});
    EXPECT_EQ(diagnostic().text(DlgPreferenceDiagnosticTab::kLogFile), "%TEMP%\\received.log");
    // Level 3 stands at slider position 5 - 3 = 2.
    EXPECT_EQ(diagnostic().position(DlgPreferenceDiagnosticTab::kSlider), 2);
    EXPECT_EQ(diagnostic().text(DlgPreferenceDiagnosticTab::kLevelName), "Information");

    // The time is stored first, because the refresh takes no argument and has to read it from the
    // settings.
    AmbrelSettings().SetLastSyncTime();
    window->refreshLastSyncTime();
    EXPECT_EQ(sync().text(DlgPreferencesSyncSettinsTab::kLastSync),
              "Last Successful Synchronization:  " + AmbrelSettings().GetLastSyncTime());
}

} // namespace
