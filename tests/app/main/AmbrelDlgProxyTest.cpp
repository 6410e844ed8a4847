// test-label: unit race
// The main dialog over the session controller itself, whose loaded configurations another
// thread unloads while the tray menu is open.
#include "app/main/ProxySessionClient.h"
#include "app/main/support/MainDialogTest.h"
#include "fixtures/fakes/ProxyClientTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace platform::ui;

namespace {

// Runs the dialog on a real ProxyClient, so the menu, the access points and the status are taken
// from configurations that the controller holds. addConfiguration puts these in directly, without
// a login or a connection, and the tests compare them with what the dialog shows. The dialog's
// session client takes the ProxyClient over from the harness, and the fixture keeps a plain
// pointer to it.
class AmbrelDlgProxyTest : public MainDialogTest {
protected:
    void SetUp() override {
        MainDialogTest::SetUp();
        // Must come before open: the factory moves harness.client away, after which get() would
        // return null. For the same reason the factory can serve a single dialog.
        proxy = harness.client.get();
        open({true, false, false, false},
             services([this] { return std::make_unique<ProxySessionClient>(std::move(harness.client)); }));
    }
    uint32_t addConfiguration(const std::string& displayName, const std::string& host) {
        CountedPtr<ConfigCache> configuration(new ConfigCache);
        configuration->host = host;
        configuration->port = 443;
        configuration->name = "office";
        configuration->displayName = displayName;
        // Each configuration gets one tunnel that reports 2 connections, the figure the status
        // test expects.
        configuration->tunnels.push_back(Reference<QRTPTunnel>(new CountingTunnel(2, 0)));
        ProxyClientTestAccess::addConfiguration(*proxy, configuration);
        return configuration->handle;
    }

    ProxyClientHarness harness;
    ProxyClient* proxy = nullptr;
};

TEST_F(AmbrelDlgProxyTest, TheMenuListsTheLoadedConfigurationsOfTheController) {
    addConfiguration("Office (ap)", "ap.example");
    addConfiguration("Lab (lab)", "lab.example");
    choose(0);
    const MenuItem& close = menus.back().items()[TrayMenu::kCloseTunnelsPosition];
    ASSERT_EQ(close.submenu.size(), 2u);
    EXPECT_EQ(close.submenu[0].text, "Office (ap)");
    EXPECT_EQ(close.submenu[1].text, "Lab (lab)");
    std::list<std::string> points;
    dialog->getAccessPoints(points);
    EXPECT_EQ(points, (std::list<std::string>{"ap.example", "lab.example"}));
}

TEST_F(AmbrelDlgProxyTest, AnUnloadByTheLoaderWhileTheMenuIsOpenLeavesTheMenuItsCopies) {
    const uint32_t first = addConfiguration("Office (ap)", "ap.example");
    addConfiguration("Lab (lab)", "lab.example");
    backend.answerMenus([&](const PopupMenu& menu) {
        menus.push_back(menu);
        // The loader thread unloads both while the user looks at the menu.
        std::thread loader([&] {
            proxy->unloadConfiguration(first);
            proxy->unloadAllConfigurations(false, false);
        });
        loader.join();
        // Picks the first entry although its configuration is already unloaded. The menu and the
        // job may use only what was copied when the menu was filled.
        return TrayMenuFiller::kCloseTunnelsFirst;
    });
    trayEvent(message::kContextMenu);
    // The job for the vanished configuration must still run to its end.
    system.runUntil([&] { return dialog->completedJobs() == 1; });
    EXPECT_TRUE(proxy->listConfigurations().empty());

    backend.answerMenus([&](const PopupMenu& menu) {
        menus.push_back(menu);
        return 0u;
    });
    trayEvent(message::kContextMenu);
    const MenuItem& close = menus.back().items()[TrayMenu::kCloseTunnelsPosition];
    // With nothing loaded the submenu keeps one disabled entry instead of being empty.
    ASSERT_EQ(close.submenu.size(), 1u);
    EXPECT_TRUE(close.submenu[0].has(MenuItem::kDisabled));
}

TEST_F(AmbrelDlgProxyTest, TheStatusSumsTheTunnelsOfTheController) {
    addConfiguration("Office (ap)", "ap.example");
    StatusSnapshot snapshot;
    dialog->getStatus(&snapshot);
    EXPECT_EQ(snapshot.activeConnections, 2u);
}

} // namespace
