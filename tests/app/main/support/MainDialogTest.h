/*
 * Runs the main dialog against a fake application, in-memory answers and recorders held by the
 * fixture. SetUp registers the menu answer; a test then passes the result of services to open, and
 * drives the dialog with trayEvent or choose. A choice travels through next: choose sets it, the
 * tray event makes the dialog show its menu, and the answer records that menu and hands the
 * command back. Pages the dialog opens land in openedTargets, releases of the instance in
 * releases.
 */
#pragma once

#include "app/main/AmbrelDlg.h"
#include "app/main/SessionClient.h"
#include "app/main/StatusSnapshot.h"
#include "app/main/TrayMenuFiller.h"
#include "app/support/HeadlessDialogTest.h"
#include "app/tray/SimpleTray.h"
#include "fixtures/fakes/FakeAmbrel.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PopupMenu.h"
#include "session/stores/RecentHistoryHandler.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The main dialog on the headless back-end with the given session controller; the user chooses
// menu commands through chooseNext and the tray icon is the layer's own.
class MainDialogTest : public HeadlessDialogTest {
protected:
    void SetUp() override {
        favorites.clear();
        history.clear();
        platform::HKEY key = nullptr;
        // Removes what storeDefaultServer may have left for an earlier test. The result of the
        // deletion is ignored, since the value is often absent.
        if (platform::regCreateKey(platform::HKEY_CURRENT_USER, "Software\\Tarnhollow\\Ambrel", &key) == 0) {
            platform::regDeleteValue(key, "DefaultServer");
            platform::regCloseKey(key);
        }
        backend.answerMenus([this](const platform::ui::PopupMenu& menu) {
            menus.push_back(menu);
            const uint32_t command = next;
            // A choice serves one menu; a further menu gets 0 and is dismissed.
            next = 0;
            return command;
        });
    }
    void TearDown() override {
        // The window goes while the members its callbacks use still exist: those declared after
        // dialog are destroyed before it.
        if (dialog)
            dialog->DestroyWindow();
    }

    AmbrelDlg::Services services(std::function<std::unique_ptr<SessionClient>()> makeClient) {
        AmbrelDlg::Services made;
        made.app = &app;
        made.tray = &trayIcon;
        made.makeClient = [make = std::move(makeClient)](const std::shared_ptr<GuiLink>&) { return make(); };
        made.favorites = &favorites;
        made.history = &history;
        made.opener =
            RedirectOpener([this](void*, const char*, const char* file, const char*, const char*, int) {
                std::lock_guard<std::mutex> guard(openedLock);
                openedTargets.push_back(file);
                return 42;
            });
        made.syncServer = [] { return std::string("sync.example:444"); };
        made.releaseInstance = [this] { ++releases; };
        return made;
    }
    void open(AmbrelDlg::Flags flags, AmbrelDlg::Services made) {
        // A failed assertion leaves this helper alone, so the test itself runs on.
        dialog = std::make_unique<AmbrelDlg>(system, flags, std::move(made));
        ASSERT_TRUE(dialog->create());
    }
    // A tray event as the icon posts it.
    void trayEvent(uint32_t mouseMessage) {
        platform::ui::Message message{dialog->windowId(), AmbrelDlg::kTrayNotify, SimpleTray::kIconId,
                                      static_cast<intptr_t>(mouseMessage), nullptr};
        dialog->handleMessage(message);
    }
    // Opens the menu and chooses command (0: dismisses it).
    void choose(uint32_t command) {
        // Set before the event, because handleMessage is called directly and the menu asks for its
        // answer during that call.
        next = command;
        trayEvent(platform::ui::message::kContextMenu);
    }
    // Runs the loop until the session worker has ended count more jobs.
    void runJobs(uint64_t count = 1) {
        // Counts from the jobs ended so far: with 3 ended and count 2, the loop runs until 5.
        const uint64_t target = dialog->completedJobs() + count;
        system.runUntil([&] { return dialog->completedJobs() >= target; });
    }
    void storeDefaultServer(const std::string& server) {
        platform::HKEY key = nullptr;
        ASSERT_EQ(platform::regCreateKey(platform::HKEY_CURRENT_USER, "Software\\Tarnhollow\\Ambrel", &key),
                  0);
        platform::regSetStringValue(key, "DefaultServer", server);
        platform::regCloseKey(key);
    }
    std::vector<std::string> openedPages() {
        std::lock_guard<std::mutex> guard(openedLock);
        return openedTargets;
    }
    const platform::ui::MenuItem* shownItem(size_t position) {
        // The pointer leads into the last recorded menu and may dangle once another is recorded. A
        // position past the end throws.
        return menus.empty() ? nullptr : &menus.back().items().at(position);
    }

    FakeAmbrel app;
    SimpleTray trayIcon{system};
    BookmarkHandler favorites;
    RecentHistoryHandler history;
    std::unique_ptr<AmbrelDlg> dialog;
    std::vector<platform::ui::PopupMenu> menus;
    uint32_t next = 0;
    int releases = 0;
    std::mutex openedLock;
    std::vector<std::string> openedTargets;
};
