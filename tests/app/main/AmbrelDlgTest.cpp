// test-label: unit race
#include "app/about/AboutDlg.h"
#include "app/dialogs/DlgConnectServer.h"
#include "app/favorites/DlgBookmark.h"
#include "app/favorites/DlgBookmarkAdd.h"
#include "app/main/DnsResultReceiver.h"
#include "app/main/MainSession.h"
#include "app/main/StatusSnapshot.h"
#include "app/main/support/FakeSessionClient.h"
#include "app/main/support/MainDialogTest.h"
#include "app/main/support/TestBookmark.h"
#include "app/status/DlgStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <string>
#include <thread>
#include <vector>

using namespace platform::ui;

namespace {

// Covers the main dialog from its creation to the end of the program: tray icon and menu,
// connecting, loading bookmarks and links, the child windows and the shutdown. Tests script the
// fake client through its public fields, act through tray events or messages, and let runJobs
// finish the session worker before they read what the fake recorded. Posted messages take effect
// only when the test runs the system's queue. The dialog owns the fake, so after DestroyWindow a
// test checks clientDeleted and leaves client alone.
class AmbrelDlgTest : public MainDialogTest {
protected:
    // The last flag selects VPN mode, in which the menu has a Connect item; the default leaves it
    // out. The client exists only after this call, so its fields are set afterwards.
    void openWith(AmbrelDlg::Flags flags = {true, false, false, false}) {
        open(flags, services([this] {
                 auto made = std::make_unique<FakeSessionClient>(&clientDeleted);
                 client = made.get();
                 return made;
             }));
    }
    // A missing item counts as not disabled. A test that needs the item to be there has to assert
    // that separately.
    bool disabled(const MenuItem* item) { return item != nullptr && item->has(MenuItem::kDisabled); }

    FakeSessionClient* client = nullptr;
    std::atomic<bool> clientDeleted{false};
};

TEST_F(AmbrelDlgTest, TheWindowStaysHiddenWithTheTrayIconAndAnInitialisingTooltip) {
    openWith();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->title(), "Dialog");
    const TrayState tray = trayIcon.state();
    EXPECT_TRUE(tray.shown);
    EXPECT_EQ(tray.owner, dialog->windowId());
    EXPECT_EQ(tray.callbackMessage, AmbrelDlg::kTrayNotify);
    // Comparing the whole list also shows that the tooltip was set exactly once.
    EXPECT_EQ(app.trayIcon.tooltipsSet(), (std::vector<std::string>{"Ambrel - initializing"}));
    ASSERT_NE(client, nullptr);
}

TEST_F(AmbrelDlgTest, ADriveMappingChildGetsNeitherIconNorClient) {
    AmbrelDlg::Services made = services([this] {
        auto created = std::make_unique<FakeSessionClient>();
        client = created.get();
        return created;
    });
    made.externalBorrow = true;
    open({}, std::move(made));
    EXPECT_FALSE(trayIcon.state().shown);
    EXPECT_EQ(dialog->client(), nullptr);
    // The values are marks, not figures: without a client getStatus must leave the caller's
    // snapshot as it was, so the 7 has to survive.
    StatusSnapshot untouched{7, 8, 9, 10};
    dialog->getStatus(&untouched);
    EXPECT_EQ(untouched.activeConnections, 7u);
}

TEST_F(AmbrelDlgTest, ARestartedTrayHostGetsAShownIconAgainForThisWindow) {
    openWith();
    trayIcon.setTooltip("Ambrel - 2 connections");
    // The number is assigned at run time by name, so the test asks for it by the same name instead
    // of using a constant.
    const uint32_t taskbarCreated = system.registerMessage("TaskbarCreated");
    Message restarted{dialog->windowId(), taskbarCreated, 0, 0, nullptr};
    dialog->handleMessage(restarted);
    const TrayState tray = trayIcon.state();
    EXPECT_TRUE(tray.shown);
    EXPECT_EQ(tray.owner, dialog->windowId());
    EXPECT_EQ(tray.callbackMessage, AmbrelDlg::kTrayNotify);
    // The text set before the restart must come back with the icon, not the initialising text.
    EXPECT_EQ(tray.tooltip, "Ambrel - 2 connections");

    trayIcon.remove(); // a removed icon stays away
    dialog->handleMessage(restarted);
    EXPECT_FALSE(trayIcon.state().shown);
}

TEST_F(AmbrelDlgTest, OnlyAnEndingSessionDestroysTheWindow) {
    openWith();
    // The order matters. The message with 0 must leave window and client in place, and the one
    // with 1 destroys both, after which there would be nothing left to test.
    for (uintptr_t ending : {0u, 1u}) {
        Message end{dialog->windowId(), AmbrelDlg::kEndSession, ending, 0, nullptr};
        dialog->handleMessage(end);
        EXPECT_EQ(dialog->isOpen(), ending == 0);
        EXPECT_EQ(clientDeleted.load(), ending == 1);
    }
}

TEST_F(AmbrelDlgTest, OnlyTheseTrayEventsOpenTheMenu) {
    openWith();
    struct Case {
        std::vector<uint32_t> events;
        size_t menus;
    };
    // A release opens the menu only after a press: up alone gives 0 menus, down and up give 1, and
    // another event in between does not cancel the press.
    const Case cases[] = {
        {{message::kLeftButtonUp}, 0},
        {{message::kLeftButtonDown, message::kLeftButtonUp}, 1},
        {{message::kLeftButtonDown, 0x0200, message::kLeftButtonUp}, 1},
        {{message::kContextMenu}, 1},
        {{AmbrelDlg::kKeySelect}, 1},
        {{message::kLeftButtonDoubleClick}, 0},
        {{message::kLeftButtonDoubleClick, message::kLeftButtonDoubleClick}, 0},
        {{0x0205}, 0},
    };
    int updates = client->statusUpdates;
    for (const Case& c : cases) {
        trayEvent(message::kLeftButtonDoubleClick); // forgets an earlier press
        menus.clear();
        for (uint32_t event : c.events)
            trayEvent(event);
        EXPECT_EQ(menus.size(), c.menus) << c.events.front() << " x" << c.events.size();
        // Every tray event updates the status once, whether or not it opens a menu. A case with
        // three events therefore adds 4, one of them for the double click that resets the press.
        updates += 1 + static_cast<int>(c.events.size());
    }
    EXPECT_EQ(client->statusUpdates, updates);
}

TEST_F(AmbrelDlgTest, EveryWindowCanBeChosenAboutIsGreyedWhileOpenAndExitCloses) {
    openWith();
    // Choosing 0 opens the menu and picks nothing, which leaves a copy in menus to inspect.
    choose(0);
    const MenuItem* favoritesPopup = shownItem(TrayMenu::kFavoritesPosition);
    ASSERT_NE(favoritesPopup, nullptr);
    EXPECT_FALSE(disabled(shownItem(0)));
    EXPECT_FALSE(disabled(shownItem(4)));
    EXPECT_FALSE(disabled(shownItem(5)));
    EXPECT_FALSE(disabled(&favoritesPopup->submenu[0]));
    EXPECT_FALSE(disabled(&favoritesPopup->submenu[1]));
    EXPECT_FALSE(disabled(favoritesPopup));
    EXPECT_FALSE(disabled(shownItem(8)));
    for (uint32_t command :
         {TrayMenu::kPreferences, TrayMenu::kStatus, TrayMenu::kManageFavorites, TrayMenu::kAbout})
        EXPECT_TRUE(menus.back().selectable(command));
    // About runs its box modally with its item greyed meanwhile.
    bool greyedWhileOpen = false;
    // The box is modal, so choose returns only after it has closed. This callback is the place
    // where the greyed item can be seen, and its click on OK is what ends the box.
    backend.answerDialogs([&](Dialog& open) {
        if (open.templateId() == AboutDlg::kTemplateId)
            greyedWhileOpen = disabled(dialog->trayMenu().toPopupMenu().findCommand(TrayMenu::kAbout));
        open.userClicks(IDOK);
        return HeadlessBackend::Answer::Done;
    });
    choose(TrayMenu::kAbout);
    EXPECT_TRUE(greyedWhileOpen);
    EXPECT_EQ(opened(AboutDlg::kTemplateId), 1);
    EXPECT_FALSE(disabled(dialog->trayMenu().toPopupMenu().findCommand(TrayMenu::kAbout)));

    choose(TrayMenu::kExit);
    // Exit only posts the close, so nothing has ended before the queue runs.
    EXPECT_FALSE(system.quitRequested());
    system.processPending(); // the posted close
    EXPECT_TRUE(system.quitRequested());
    EXPECT_TRUE(dialog->isClosing());
    EXPECT_EQ(releases, 1);
    menus.clear();
    trayEvent(message::kContextMenu); // closing: input is ignored
    EXPECT_TRUE(menus.empty());
}

TEST_F(AmbrelDlgTest, TheMenuShowsHistoryFavoritesAndLoadedConfigurations) {
    history.add(testBookmark("Recent", "ap.example", 443, "office"));
    favorites.add(testBookmark("Mine", "ap.example", 443, "office"));
    openWith();
    client->configurations = {{3, "ap.example", 443, "office", "Office (ap)"}};
    choose(0);
    const MenuItem* historyPopup = shownItem(TrayMenu::kHistoryPosition);
    // One bookmark gives three entries: the bookmark at 0 and the clear command at 2.
    ASSERT_EQ(historyPopup->submenu.size(), 3u);
    EXPECT_EQ(historyPopup->submenu[0].text, "Recent");
    EXPECT_EQ(historyPopup->submenu[2].text, Dialog::loadString(TrayMenuFiller::kTextClearHistory));
    // The favorite and the loaded configuration share host, port and configuration name, so the
    // close entry carries the favorite's name "Mine". The submenu for adding favorites, checked
    // below, keeps the configuration's own "Office (ap)".
    EXPECT_EQ(shownItem(TrayMenu::kCloseTunnelsPosition)->submenu[0].text, "Mine");
    const MenuItem* favoritesPopup = shownItem(TrayMenu::kFavoritesPosition);
    ASSERT_EQ(favoritesPopup->submenu.size(), 4u);
    EXPECT_EQ(favoritesPopup->submenu[3].text, "Mine");
    EXPECT_EQ(favoritesPopup->submenu[1].submenu[0].text, "Office (ap)");
}

TEST_F(AmbrelDlgTest, ARestrictedConfigurationGreysPreferencesAndFavoritesUntilTheRestrictionIsLifted) {
    openWith();
    Message restrict {dialog->windowId(), AmbrelDlg::kRestrictPreferences, 1, 0, nullptr};
    EXPECT_EQ(dialog->handleMessage(restrict), 0);
    EXPECT_TRUE(dialog->isRestricted());
    // shownItem reads the menu shown last, so the menu has to be opened again after each change of
    // the restriction.
    choose(0);
    EXPECT_TRUE(disabled(shownItem(0)));
    EXPECT_TRUE(disabled(shownItem(TrayMenu::kFavoritesPosition)));
    Message lift{dialog->windowId(), AmbrelDlg::kRestrictPreferences, 0, 0, nullptr};
    dialog->handleMessage(lift);
    EXPECT_FALSE(dialog->isRestricted());
    choose(0);
    EXPECT_FALSE(disabled(shownItem(TrayMenu::kFavoritesPosition)));
    EXPECT_FALSE(disabled(shownItem(0)));
}

// The session asks from the driver controller's thread; the unload runs where the user's do.
TEST_F(AmbrelDlgTest, ADriverGivenUpUnloadsOnTheSessionWorker) {
    openWith();
    Message lost{dialog->windowId(), AmbrelDlg::kDriverLost, 0, 0, nullptr};
    EXPECT_EQ(dialog->handleMessage(lost), 0);
    // The message handler only queues the unload; the counters change once the worker has run.
    runJobs();
    EXPECT_EQ(client->unloadDriver, 1);
    // Losing the driver has its own unload call, so the general one must not have been used.
    EXPECT_EQ(client->unloadAll, 0);
}

TEST_F(AmbrelDlgTest, ConnectInVpnModeLoadsTheDefaultServerAndDisconnectUnloadsAndLogsOff) {
    storeDefaultServer("ap.example:8443");
    openWith({true, false, false, true});
    client->redirect = "https://portal.example/start";
    choose(TrayMenu::kConnect);
    runJobs();
    ASSERT_EQ(client->loads().size(), 1u);
    // The stored "ap.example:8443" is split into host and port. The configuration name is not
    // stored with it and is filled in as "installeddefault".
    EXPECT_EQ(client->loads()[0].host, "ap.example");
    EXPECT_EQ(client->loads()[0].port, 8443);
    EXPECT_EQ(client->loads()[0].conf, "installeddefault");
    // This is the handle the load returned. The disconnect below must unload the same one.
    EXPECT_EQ(dialog->defaultConnection(), 1u);
    EXPECT_EQ(dialog->trayMenu().findCommand(TrayMenu::kConnect)->text, "Disconnect");
    EXPECT_EQ(openedPages(), (std::vector<std::string>{"https://portal.example/start"}));

    // The same command now disconnects, because a default connection exists.
    choose(TrayMenu::kConnect);
    runJobs();
    EXPECT_EQ(client->unloads(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(client->logouts(), (std::vector<std::string>{"ap.example:8443"}));
    EXPECT_EQ(dialog->defaultConnection(), 0u);
    EXPECT_EQ(dialog->trayMenu().findCommand(TrayMenu::kConnect)->text, "Connect");
}

TEST_F(AmbrelDlgTest, AutoConnectInNormalModeConnectsWithoutAnyLabel) {
    storeDefaultServer("ap.example");
    openWith();
    dialog->autoConnect();
    runJobs();
    ASSERT_EQ(client->loads().size(), 1u);
    // The stored text has no port, so 443 is used.
    EXPECT_EQ(client->loads()[0].port, 443);
    EXPECT_EQ(dialog->defaultConnection(), 1u);
    // Without VPN mode there is no Connect item. The connection is made all the same, so the code
    // that changes the label must cope with a missing item.
    EXPECT_EQ(dialog->trayMenu().findCommand(TrayMenu::kConnect), nullptr);
}

TEST_F(AmbrelDlgTest, AMissingOrOneCharacterDefaultServerIsAskedFor) {
    struct Case {
        const char* stored; // null: none
        const char* typed;  // null: the user cancels
        bool asked;
        std::string host;
    };
    // A stored name counts only from two characters on: none, "" and "x" make the prompt appear,
    // while "ab" is used as it is. In the last row the prompt is cancelled and no load follows.
    const Case cases[] = {
        {nullptr, "typed.example", true, "typed.example"},
        {"x", "typed.example:444", true, "typed.example"},
        {"", "typed.example", true, "typed.example"},
        {"ab", nullptr, false, "ab"},
        {nullptr, nullptr, true, ""},
    };
    openWith({true, false, false, true});
    for (const Case& c : cases) {
        SetUp();
        if (c.stored != nullptr)
            storeDefaultServer(c.stored);
        bool asked = false;
        backend.answerDialogs([&](Dialog& d) {
            // Runs on a prompt only, so asked stays false when the stored server is used.
            asked = d.templateId() == DlgConnectServer::kTemplateId;
            if (c.typed != nullptr) {
                d.userTypes(DlgConnectServer::kServer, c.typed);
                d.userClicks(IDOK);
            }
            return HeadlessBackend::Answer::Done;
        });
        // The fake keeps the loads of earlier cases, so a case is judged by how far the list has
        // grown.
        const size_t before = client->loads().size();
        dialog->toggleDefaultConnection();
        runJobs();
        EXPECT_EQ(asked, c.asked) << (c.stored ? c.stored : "(none)");
        if (c.host.empty()) {
            EXPECT_EQ(client->loads().size(), before);
            // Nothing was connected, so the toggle at the end of the loop must be skipped: it
            // would start a new connect instead of undoing one.
            continue;
        }
        ASSERT_EQ(client->loads().size(), before + 1);
        EXPECT_EQ(client->loads().back().host, c.host);
        if (c.asked) {
            // The text is stored as typed, port included: "typed.example:444" is kept whole
            // although the load gets just the host "typed.example".
            EXPECT_EQ(DefaultServerStore().read().value_or(""), c.typed);
        }
        dialog->toggleDefaultConnection(); // back to "Connect" for the next case
        runJobs();
    }
}

TEST_F(AmbrelDlgTest, DisconnectGoesOnAfterAFailedUnloadAndIgnoresAFailedLogOff) {
    storeDefaultServer("ap.example");
    openWith({true, false, false, true});
    choose(TrayMenu::kConnect);
    runJobs();
    client->unloadError = Ezo(5030055);
    client->logoutError = Ezo(5030183);
    choose(TrayMenu::kConnect);
    runJobs();
    // Only the unload error reaches the user. The log-off is still tried after it, and its own
    // error is swallowed.
    EXPECT_EQ(app.alerts(), (std::vector<uint32_t>{5030055}));
    EXPECT_EQ(client->logouts().size(), 1u);
    // The connection is forgotten even though the unload failed, so the next choice connects again
    // instead of repeating the disconnect.
    EXPECT_EQ(dialog->defaultConnection(), 0u);
    EXPECT_EQ(dialog->trayMenu().findCommand(TrayMenu::kConnect)->text, "Connect");
}

TEST_F(AmbrelDlgTest, AFailedConnectKeepsTheLabelAndNamesAServerWithoutTheConfiguration) {
    struct Case {
        uint32_t thrown;
        uint32_t alerted;
    };
    storeDefaultServer("ap.example");
    openWith({true, false, false, true});
    // Two different errors are both reported as 5030182, while 5030183 passes through unchanged.
    // The third case guards against a mapping that catches too much.
    for (const Case c : {Case{5030108, 5030182}, Case{5030189, 5030182}, Case{5030183, 5030183}}) {
        client->loadError = Ezo(c.thrown);
        const size_t before = client->alerts().size();
        choose(TrayMenu::kConnect);
        runJobs();
        ASSERT_EQ(client->alerts().size(), before + 1);
        EXPECT_EQ(client->alerts().back().getCode(), c.alerted);
        // A failed connect leaves no handle behind, which is also why the next round of the loop
        // can choose the same item and connect again.
        EXPECT_EQ(dialog->defaultConnection(), 0u);
        EXPECT_EQ(dialog->trayMenu().findCommand(TrayMenu::kConnect)->text, "Connect");
    }
}

TEST_F(AmbrelDlgTest, HistoryAndFavoriteEntriesLoadOnTheWorkerAndOpenOnlyWebRedirects) {
    history.add(testBookmark("Recent", "ap.example", 443, "office"));
    favorites.add(testBookmark("Mine", "lab.example", 8443, "lab"));
    openWith();
    client->redirect = "file:///usr/bin/xterm";
    choose(TrayMenuFiller::kHistoryFirst);
    // The first load must be finished before redirect changes, or it could pick up the web address
    // meant for the second.
    runJobs();
    client->redirect = "https://lab.example/";
    choose(TrayMenuFiller::kFavoritesFirst);
    runJobs();
    ASSERT_EQ(client->loads().size(), 2u);
    EXPECT_EQ(client->loads()[0].host, "ap.example");
    EXPECT_EQ(client->loads()[1].host, "lab.example");
    EXPECT_EQ(client->loads()[1].port, 8443);
    EXPECT_EQ(client->loads()[1].conf, "lab");
    // Both loads returned a redirect, but the file address was not opened.
    EXPECT_EQ(openedPages(), (std::vector<std::string>{"https://lab.example/"}));
}

TEST_F(AmbrelDlgTest, OnlyTheMenuLoadErrorThatWouldStayHiddenIsMarkedToShow) {
    history.add(testBookmark("Recent", "ap.example", 443, "office"));
    openWith();
    for (uint32_t code : {5030008u, 5030183u}) {
        client->loadError = Ezo(code);
        choose(TrayMenuFiller::kHistoryFirst);
        runJobs();
        ASSERT_FALSE(client->alerts().empty());
        const Ezo routed = client->alerts().back();
        EXPECT_EQ(routed.getCode(), code);
        // The error is passed on with its code unchanged. Only the details differ: "show" is
        // "true" for 5030008 and empty for 5030183.
        EXPECT_EQ(std::string(routed.getDetails().find("show")), code == 5030008u ? "true" : "") << code;
    }
}

TEST_F(AmbrelDlgTest, ClearHistoryEmptiesTheListAndSyncsWhenAutomaticSyncIsOn) {
    history.add(testBookmark("A", "ap.example", 443, "office"));
    history.add(testBookmark("B", "ap.example", 443, "lab"));
    app.settingsStore.autoSync = true;
    openWith();
    // The clear command follows the bookmarks, so with two of them its offset is 2.
    choose(TrayMenuFiller::kHistoryFirst + 2);
    runJobs();
    EXPECT_TRUE(history.load().empty());
    // The missing "interactive" suffix shows that this sync was not started as a user's own.
    EXPECT_EQ(client->syncs(), (std::vector<std::string>{"sync.example:444"}));
    choose(0);
    // An empty history still shows one entry.
    EXPECT_EQ(shownItem(TrayMenu::kHistoryPosition)->submenu.size(), 1u);
}

TEST_F(AmbrelDlgTest, CloseTunnelsUnloadsTheChosenConfiguration) {
    openWith();
    client->configurations = {{5, "ap.example", 443, "a", "A"}, {9, "ap.example", 443, "b", "B"}};
    // Offset 1 means the second entry of the menu. The unload must get that configuration's
    // handle, 9, and not its position.
    choose(TrayMenuFiller::kCloseTunnelsFirst + 1);
    runJobs();
    EXPECT_EQ(client->unloads(), (std::vector<uint32_t>{9}));
}

// Closing mode is for good in a window system, so each setting gets a test of its own.
class AmbrelDlgAddFavorite : public AmbrelDlgTest, public testing::WithParamInterface<bool> {};

TEST_P(AmbrelDlgAddFavorite, OpensTheFormPrefilledFromTheConfigurationAndSyncsOnlyWithAutomaticSync) {
    const bool autoSync = GetParam();
    app.settingsStore.autoSync = autoSync;
    openWith();
    client->configurations = {{5, "ap.example", 8443, "office", "Office"}};
    std::vector<std::string> prefilled;
    backend.answerDialogs([&](Dialog& form) {
        // Other dialogs may reach this callback too, so only the form is read and confirmed. Its
        // fields have to be copied while it is open.
        if (form.templateId() == DlgBookmarkAdd::kTemplateId) {
            prefilled = {form.text(DlgBookmarkAdd::kDisplayName), form.text(DlgBookmarkAdd::kServer),
                         form.text(DlgBookmarkAdd::kConfiguration)};
            form.userClicks(IDOK);
        }
        return HeadlessBackend::Answer::Done;
    });
    choose(TrayMenuFiller::kAddFirst);
    // The form joins host and port into one server text; the saved favorite checked below has them
    // apart again, with port 8443.
    EXPECT_EQ(prefilled, (std::vector<std::string>{"Office", "ap.example:8443", "office"}));
    ASSERT_NE(dialog->favoritesWindow(), nullptr);
    EXPECT_TRUE(dialog->favoritesWindow()->isVisible());
    ASSERT_EQ(favorites.load().size(), 1u);
    EXPECT_EQ(favorites.load()[0].port, 8443);
    // The sync, if there is one, is a job on the worker, so counting before this call could miss
    // it.
    runJobs();
    EXPECT_EQ(client->syncs().size(), autoSync ? 1u : 0u);
    // The menu's Manage shows the same window again after it was closed.
    DlgBookmark* window = dialog->favoritesWindow();
    // Closing only hides the window, so the pointer stays valid and the next choice must return
    // the same one.
    window->userCloses();
    EXPECT_FALSE(window->isVisible());
    choose(TrayMenu::kManageFavorites);
    EXPECT_EQ(dialog->favoritesWindow(), window);
    EXPECT_TRUE(window->isVisible());
}

INSTANTIATE_TEST_SUITE_P(AmbrelDlgTest, AmbrelDlgAddFavorite, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             // Gives the two runs readable names in the test output.
                             return std::string(info.param ? "AutoSyncOn" : "AutoSyncOff");
                         });

TEST_F(AmbrelDlgTest, SyncSplitsTheServerTextAndAnswersWithoutAClient) {
    struct Case {
        std::string server;
        std::string sent;
    };
    openWith();
    // Without a colon the port is 443, and spaces around host and port are cut off. A colon with
    // nothing after it gives port 0, not the default.
    for (const Case& c :
         {Case{"ap.example", "ap.example:443"}, Case{" ap.example : 8443 ", "ap.example:8443"},
          Case{"ap.example:", "ap.example:0"}}) {
        Ezo error;
        std::string text;
        EXPECT_TRUE(dialog->syncClientSettings(c.server, &error, &text, 1));
        EXPECT_EQ(client->syncs().back(), c.sent + " interactive") << c.server;
    }
    // Destroys the client while the dialog object lives on. From here the fake must not be
    // touched.
    dialog->DestroyWindow();
    std::string text;
    // The error pointer may be null; the reason then arrives in the text alone.
    EXPECT_FALSE(dialog->syncClientSettings("ap.example", nullptr, &text, 0));
    EXPECT_EQ(text, "The proxy client is null pointer.");
    dialog.reset();
}

TEST_F(AmbrelDlgTest, DoubleClicksShowAndHideTheStatusWindowAndTheItemShowsIt) {
    openWith();
    // The status window is not made with the dialog but on the first request.
    EXPECT_EQ(dialog->statusWindow(), nullptr);
    trayEvent(message::kLeftButtonDoubleClick);
    DlgStatus* status = dialog->statusWindow();
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(system.findWindows(DlgStatus::kTitle).size(), 1u);
    EXPECT_TRUE(status->pollerRunning());
    trayEvent(message::kLeftButtonDoubleClick);
    EXPECT_FALSE(status->isVisible());
    EXPECT_TRUE(status->pollerRunning()); // hidden, it keeps its figures current
    // Unlike the double click, the menu item does not toggle, so choosing it twice leaves the
    // window visible.
    choose(TrayMenu::kStatus);
    choose(TrayMenu::kStatus); // shown already: stays shown
    EXPECT_EQ(dialog->statusWindow(), status);
    EXPECT_TRUE(status->isVisible());
    EXPECT_TRUE(status->pollerRunning());
}

TEST_F(AmbrelDlgTest, StatusAndAccessPointsComeFromTheClient) {
    openWith();
    StatusSnapshot snapshot;
    dialog->getStatus(&snapshot);
    EXPECT_EQ(snapshot.activeConnections, 1u);
    EXPECT_EQ(snapshot.bytesDown, 300u);
    EXPECT_EQ(snapshot.bytesUp, 200u);
    EXPECT_EQ(snapshot.acquiredAddress, 0x0100000Au);
    std::list<std::string> points;
    dialog->getAccessPoints(points);
    EXPECT_EQ(points, (std::list<std::string>{"ap.example", "ap2.example:8443"}));
}

TEST_F(AmbrelDlgTest, TheDnsCacheRestartOutcomeIsTakenAndFreed) {
    openWith();
    for (bool success : {true, false}) {
        auto result = std::make_unique<RestartDNSCacheServiceResult>();
        result->success = success;
        result->errorText = "The service did not answer [1053]";
        result->startTime = 100;
        result->endTime = 103;
        auto payload = std::make_unique<DnsResultReceiver::Payload>();
        payload->result = std::move(result);
        // The payload belongs to the message. The handler must take it out, which the null check
        // after the call proves for both outcomes.
        Message message{dialog->windowId(), DnsResultReceiver::kMessage, 0, 0, std::move(payload)};
        EXPECT_EQ(dialog->handleMessage(message), 0);
        EXPECT_EQ(message.payload, nullptr);
    }
    // A message that carries no payload must be accepted as well.
    Message empty{dialog->windowId(), DnsResultReceiver::kMessage, 0, 0, nullptr};
    EXPECT_EQ(dialog->handleMessage(empty), 0);

    // From the restart's worker thread, through the receiver.
    std::thread restart([receiver = dialog->dnsResultReceiver()] {
        // The thread holds its own copy of the receiver and does not touch the dialog.
        receiver->post(std::make_unique<RestartDNSCacheServiceResult>());
    });
    restart.join();
    // The outcome waits in the window's queue until the GUI thread fetches it; the second peek
    // shows that it was consumed.
    EXPECT_TRUE(system.peek(dialog->windowId()));
    system.processPending();
    EXPECT_FALSE(system.peek(dialog->windowId()));
}

TEST_F(AmbrelDlgTest, ExitWhileALoginWindowIsOpenCancelsItFirst) {
    openWith();
    // Leaves the prompt open by itself, so only the cancel on exit can end it.
    backend.answerDialogs([](Dialog&) { return HeadlessBackend::Answer::KeepOpen; });
    std::atomic<int> result{0};
    std::thread login([&] {
        // The title matters: it is how an open login window is found, here and when the dialog
        // closes.
        Dialog prompt(system, {9001, AmbrelDlg::kAuthWindowTitle, 100, 50, false, {}});
        result = prompt.DoModal();
        // The result is set on another thread, so the loop is woken to look at its condition
        // again.
        system.wake();
    });
    // Exit must not be chosen before the prompt is open, or there would be nothing to cancel.
    system.runUntil([&] { return !system.findWindows(AmbrelDlg::kAuthWindowTitle).empty(); });
    choose(TrayMenu::kExit);
    system.processPending();
    // Keeps the loop running until the prompt has returned. The result starts at 0 and IDCANCEL is
    // not 0, so the change can be seen.
    system.runUntil([&] { return result != 0; });
    login.join();
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(system.quitRequested());
    EXPECT_TRUE(dialog->isClosing());
}

// A window of that title that no cancel ends.
class StuckWindow : public WindowHandler {
public:
    // Swallows the cancel like any other message and does not destroy the window.
    intptr_t handleMessage(Message&) override { return 0; }
};

TEST_F(AmbrelDlgTest, ALoginWindowThatIgnoresTheCancelDelaysTheCloseOnlyBoundedly) {
    AmbrelDlg::Services made = services([] { return std::make_unique<FakeSessionClient>(); });
    // Three rounds with a pause of 1 ms keep the bounded wait short for the test.
    made.cancelRounds = 3;
    made.cancelPauseMs = 1;
    open({true, false, false, false}, std::move(made));
    StuckWindow stuck;
    const WindowId window = system.createWindow(stuck, AmbrelDlg::kAuthWindowTitle);
    dialog->OnClose();
    EXPECT_TRUE(system.quitRequested());
    // The close went on although the window never gave way.
    EXPECT_TRUE(system.isWindow(window));
    // The handler is a local object, so its window has to go before it does.
    system.destroyWindow(window);
}

TEST_F(AmbrelDlgTest, DestroyWindowCancelsAPromptTheWorkerWaitsInAndUnloadsEverything) {
    openWith({false, false, false, true});
    dialog->startupActions();
    backend.answerDialogs([](Dialog&) { return HeadlessBackend::Answer::KeepOpen; });
    dialog->toggleDefaultConnection(); // no default server: the prompt opens on the worker
    // Waits until the worker is really held inside the prompt. DestroyWindow below then has to
    // cancel the prompt before the worker can finish.
    system.runUntil([&] { return opened(DlgConnectServer::kTemplateId) == 1; });
    dialog->DestroyWindow();
    EXPECT_TRUE(system.closing());
    EXPECT_TRUE(clientDeleted);
    EXPECT_FALSE(dialog->isOpen());
    EXPECT_EQ(dialog->client(), nullptr);
    EXPECT_EQ(releases, 1);
}

TEST_F(AmbrelDlgTest, TheLastUnloadEndsALauncherOnlyAfterALoaderLoad) {
    openWith({true, true, false, false});
    dialog->startupActions();
    // The startup actions install this callback, so they must run before the loop uses it.
    ASSERT_TRUE(client->lastUnload);
    // The case that must not quit comes first, because a quit request would still stand in the
    // next round.
    for (bool throughLoader : {false, true}) {
        client->throughLoader = throughLoader;
        // Calls the callback from a thread of its own, as an unload away from the GUI thread
        // would; the request takes effect when the queue runs.
        std::thread loader(client->lastUnload);
        loader.join();
        system.processPending();
        EXPECT_EQ(system.quitRequested(), throughLoader);
    }
}

TEST_F(AmbrelDlgTest, StartupLoadsTheAutostartFavoritesInOrderUnlessLauncher) {
    favorites.add(testBookmark("One", "one.example", 443, "a", true));
    favorites.add(testBookmark("Two", "two.example", 443, "b", false));
    favorites.add(testBookmark("Three", "three.example", 443, "c", true));
    openWith({false, false, true, false});
    // Lets every load fail, to show that a failed favorite does not keep the next one from being
    // tried.
    client->loadError = Ezo(5030183);
    EXPECT_EQ(dialog->startupActions(), 0);
    runJobs();
    // "Two" is not marked for autostart and is skipped, so two of the three favorites load, in
    // their stored order.
    ASSERT_EQ(client->loads().size(), 2u);
    EXPECT_EQ(client->loads()[0].host, "one.example");
    EXPECT_EQ(client->loads()[1].host, "three.example");
    EXPECT_EQ(client->alerts().size(), 2u);
    dialog->DestroyWindow();
    EXPECT_TRUE(clientDeleted);
}

TEST_F(AmbrelDlgTest, LinksLoadInOrderAndTheProgramEndsWhenNoneLoaded) {
    openWith();
    client->loadError = Ezo(5030183);
    dialog->loadLinks({{"a.example", "x", 443}, {"b.example", "y", 444}}, "10.0.0.1", true);
    runJobs();
    // The first link's failure is reported and the second is still tried, so there are two alerts.
    EXPECT_EQ(app.alerts(), (std::vector<uint32_t>{5030183, 5030183}));
    ASSERT_EQ(client->loads().size(), 2u);
    EXPECT_EQ(client->loads()[1].port, 444);
    EXPECT_EQ(client->loads()[1].except, "10.0.0.1");
    // Since no link loaded, the program ends by itself and its exit code says so.
    EXPECT_EQ(system.run(), Link::kNoneLoadedExitCode);
}

// A second copy's link waits for its turn behind the program's own link: when that fails, the
// program stays so that the handed-over link loads, instead of ending and dropping it.
TEST_F(AmbrelDlgTest, WhenNoOwnLinkLoadedTheProgramStaysForALinkHandedOverToIt) {
    openWith();
    client->loadError = Ezo(5030008);
    // This is what keeps the program here: in the test before, where it is not set, failed links
    // end the program.
    client->throughLoader = true;
    dialog->loadLinks({{"silent.example", "x", 443}}, "", true);
    runJobs();
    EXPECT_EQ(app.alerts(), (std::vector<uint32_t>{5030008}));
    system.processPending();
    EXPECT_FALSE(system.quitRequested());
}

// A link handed over by a second copy (or a favorite) loads while the program's own link comes
// up: the own link waits for its turn and then loads, neither dropped nor ending the program.
TEST_F(AmbrelDlgTest, ALinkThatMeetsAnotherLoadWaitsForItsTurnAndLoads) {
    openWith();
    // The fake refuses the first load because another is under way. The refused attempt does not
    // appear in loads().
    client->busyLoads = 1;
    dialog->loadLinks({{"a.example", "x", 443}}, "", true);
    runJobs();
    ASSERT_EQ(client->loads().size(), 1u);
    EXPECT_EQ(client->loads()[0].host, "a.example");
    // One wait and one recorded load: the link waited for its turn instead of asking over and
    // over.
    EXPECT_EQ(client->turnWaits, 1);
    EXPECT_TRUE(app.alerts().empty());
    EXPECT_FALSE(system.quitRequested());
}

// Once the program closes, a link that meets another load gives up without a word, and the end
// of the session decides the exit code.
TEST_F(AmbrelDlgTest, AtTheEndALinkThatMeetsAnotherLoadGivesUpSilently) {
    openWith();
    // Closing mode is entered before the link starts, so the refusal meets a program that is
    // already ending.
    system.enterClosingMode();
    client->busyLoads = 1;
    dialog->loadLinks({{"a.example", "x", 443}}, "", true);
    runJobs();
    EXPECT_TRUE(client->loads().empty());
    EXPECT_TRUE(app.alerts().empty());
    // The exit code is 0 and not kNoneLoadedExitCode, although no link was loaded.
    EXPECT_EQ(system.run(), 0);
}

// A login the user cancelled ends the load with the same code as another load's refusal: the link
// is not asked for again.
TEST_F(AmbrelDlgTest, ALinkWhoseLoginIsCancelledIsNotLoadedAgain) {
    openWith();
    client->loadError = Ezo(666);
    dialog->loadLinks({{"a.example", "x", 443}}, "", true);
    runJobs();
    // A single attempt shows that the code alone does not lead to a retry. A cancelled login also
    // raises no alert.
    EXPECT_EQ(client->loads().size(), 1u);
    EXPECT_TRUE(app.alerts().empty());
    EXPECT_EQ(system.run(), Link::kNoneLoadedExitCode);
}

// The other load goes on; the end of the program does not wait for it on the link's behalf.
TEST_F(AmbrelDlgTest, TheEndEndsTheWaitOfALinkForItsTurn) {
    openWith();
    client->busyLoads = 1;
    // Keeps the turn from ever coming, so only the end of the program can finish the wait.
    client->holdTurn = true;
    dialog->loadLinks({{"a.example", "x", 443}}, "", true);
    // The link must already be waiting when the window is destroyed, or the test would not cover
    // the wait.
    ASSERT_TRUE(client->waitsForTurn(10000));
    dialog->DestroyWindow();
    // The worker ended within its bound and gave the session (and so the controller) back.
    EXPECT_TRUE(clientDeleted);
    EXPECT_TRUE(app.alerts().empty());
}

TEST_F(AmbrelDlgTest, ALoadedLinkKeepsTheProgramAndOpensItsPage) {
    openWith();
    client->redirect = "https://portal.example/";
    dialog->loadLinks({{"a.example", "x", 443}}, "", true);
    runJobs();
    // One loaded link is enough to keep the program, although the call is the same one that ends
    // it when none loads.
    EXPECT_FALSE(system.quitRequested());
    EXPECT_EQ(openedPages(), (std::vector<std::string>{"https://portal.example/"}));
}

TEST_F(AmbrelDlgTest, EightThreadsOnTheTrayReachTheGuiThreadEachTime) {
    openWith();
    constexpr int kThreads = 8;
    constexpr int kEvents = 25;
    const int before = client->statusUpdates;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The window id is read here, on the GUI thread, and copied into each thread, so the
        // threads do not touch the dialog.
        threads.emplace_back([this, t, window = dialog->windowId()] {
            for (int i = 0; i < kEvents; ++i) {
                // As the tray host reports a click, and as tunnels and the dispatcher change the icon.
                system.post(window, AmbrelDlg::kTrayNotify, SimpleTray::kIconId,
                            i % 2 == 0 ? message::kContextMenu : message::kLeftButtonDown);
                trayIcon.setTooltip("Ambrel - " + std::to_string(t) + "/" + std::to_string(i));
                trayIcon.showBalloon(NotificationIcon::kWarning, "Ambrel", "Connection lost");
            }
        });
    }
    // Handles the notices while the threads are still posting. The condition holds after 8 x 25 =
    // 200 updates, so a lost notice would keep the loop from ending.
    system.runUntil([&] { return client->statusUpdates - before == kThreads * kEvents; });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(client->statusUpdates - before, kThreads * kEvents);
    // The threads interleave differently in each run, so the number of menus is not fixed and the
    // test asks for at least one.
    EXPECT_GE(menus.size(), 1u);
    const TrayState tray = trayIcon.state();
    EXPECT_TRUE(tray.shown);
    // Balloons are counted in the icon itself, so concurrent calls must not lose any of the 200.
    EXPECT_EQ(tray.balloonCount, static_cast<uint64_t>(kThreads * kEvents));
}

} // namespace
