// test-label: unit race
// The tray tooltip and the list of loaded servers.
#include "fixtures/fakes/FakeClock.h"
#include "fixtures/fakes/ProxyClientTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <future>
#include <limits>
#include <thread>

namespace {

constexpr uint32_t kAddress = 0x0302010A; // 10.1.2.3 in network order

struct TooltipCase {
    const char* name;
    uint32_t connections;
    uint32_t address;
    const char* tooltip;
};

class ProxyClientTooltip : public testing::TestWithParam<TooltipCase> {};

TEST_P(ProxyClientTooltip, ShowsTheConnectionCountAndTheAcquiredAddress) {
    FakeClock clock;
    ProxyClientHarness hub;
    hub.load("ap.example", 443, GetParam().connections, GetParam().address);
    // Shown after a lost connection, so that "idle" is a change too.
    ProxyClientTestAccess::setDisconnected(*hub.client, true);
    hub.client->updateStatus();
    ProxyClientTestAccess::setDisconnected(*hub.client, false);
    hub.client->updateStatus();
    ASSERT_FALSE(hub.app.trayIcon.tooltipsSet().empty());
    EXPECT_EQ(hub.app.trayIcon.tooltipsSet().back(), std::string("Ambrel - ") + GetParam().tooltip);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ProxyClientTooltip,
    testing::Values(TooltipCase{"Idle", 0, 0, "idle"}, TooltipCase{"One", 1, 0, "1 active connection"},
                    TooltipCase{"Three", 3, 0, "3 active connections"},
                    TooltipCase{"OneWithAddress", 1, kAddress, "1 active connection - 10.1.2.3"},
                    TooltipCase{"ThreeWithAddress", 3, kAddress, "3 active connections - 10.1.2.3"}),
    [](const testing::TestParamInfo<TooltipCase>& info) { return info.param.name; });

TEST(ProxyClientStatus, ALostConnectionIsShownUntilTheNextChange) {
    FakeClock clock;
    ProxyClientHarness hub;
    hub.load("ap.example", 443, 1);
    ProxyClientTestAccess::setDisconnected(*hub.client, true);
    hub.client->updateStatus();
    EXPECT_EQ(hub.app.trayIcon.tooltipsSet(), std::vector<std::string>{"Ambrel - Connection lost"});
    // The lost state does not start the 0.7 s pause.
    ProxyClientTestAccess::setDisconnected(*hub.client, false);
    hub.client->updateStatus();
    EXPECT_EQ(hub.app.trayIcon.tooltipsSet().back(), "Ambrel - 1 active connection");
}

// A tunnel event does not wait for the 0.7 s pause: the next refresh tells it.
TEST(ProxyClientStatus, ATunnelEventIsShownAtTheNextRefresh) {
    FakeClock clock;
    ProxyClientHarness hub;
    ProxyClientTestAccess::addServerEntry(*hub.client, "ap.example", 443);
    CountingTunnel* tunnel = hub.load("ap.example", 443, 1);
    hub.client->updateStatus();
    ASSERT_EQ(hub.app.trayIcon.tooltipsSet().back(), "Ambrel - 1 active connection");

    tunnel->connections = 2;
    hub.client->onTunnelConnected("ap.example", 443);
    hub.client->updateStatus();
    EXPECT_EQ(hub.app.trayIcon.tooltipsSet().back(), "Ambrel - 2 active connections");

    hub.client->onTunnelDisconnected("ap.example", 443);
    EXPECT_EQ(hub.app.trayIcon.tooltipsSet().back(), "Ambrel - Connection lost");
    const size_t shown = hub.app.trayIcon.tooltipsSet().size();
    for (int i = 0; i < 3; ++i) {
        clock.advanceMilliseconds(1000);
        hub.client->updateStatus();
    }
    EXPECT_EQ(hub.app.trayIcon.tooltipsSet().back(), "Ambrel - Connection lost");
    EXPECT_LE(hub.app.trayIcon.tooltipsSet().size(), shown + 1) << "set again every second";
}

// Start of the monotonic clock, as milliseconds below the 32-bit wrap (negative: after it).
class ProxyClientStatusPace : public testing::TestWithParam<int64_t> {};

TEST_P(ProxyClientStatusPace, ChangesTheTooltipAtMostOncePer700Milliseconds) {
    const int64_t wrap = int64_t{1} << 32;
    FakeClock clock(1700000000, 5 * wrap - GetParam());
    ProxyClientHarness hub;
    CountingTunnel* tunnel = hub.load("ap.example", 443, 1);
    hub.client->updateStatus();
    ASSERT_EQ(hub.app.trayIcon.tooltipsSet().size(), 1u);

    tunnel->connections = 2;
    clock.advanceMilliseconds(500);
    hub.client->updateStatus();
    EXPECT_EQ(hub.app.trayIcon.tooltipsSet().size(), 1u) << "0.5 s after a change";
    clock.advanceMilliseconds(199);
    hub.client->updateStatus();
    EXPECT_EQ(hub.app.trayIcon.tooltipsSet().size(), 1u) << "0.699 s after a change";
    clock.advanceMilliseconds(1);
    hub.client->updateStatus();
    ASSERT_EQ(hub.app.trayIcon.tooltipsSet().size(), 2u) << "0.7 s after a change";
    EXPECT_EQ(hub.app.trayIcon.tooltipsSet().back(), "Ambrel - 2 active connections");

    // Without a change nothing is set, however often the tray asks.
    for (int i = 0; i < 5; ++i) {
        clock.advanceMilliseconds(1000);
        hub.client->updateStatus();
    }
    EXPECT_EQ(hub.app.trayIcon.tooltipsSet().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(AcrossTheTickWrap, ProxyClientStatusPace, testing::Values(100000, 600, 1, -800));

// A build holds the list's lock across its connects; the tray's handlers on the GUI thread ask
// for the list and the status meanwhile and must not wait for the network.
TEST(ProxyClientStatus, WhileABuildHoldsTheListTheTrayGetsTheLastListAndKeepsItsTooltip) {
    FakeClock clock;
    ProxyClientHarness hub;
    CountingTunnel* tunnel = hub.load("ap.example", 443, 1);
    ASSERT_EQ(hub.client->listConfigurations().size(), 1u);
    hub.client->updateStatus();
    ASSERT_EQ(hub.app.trayIcon.tooltipsSet().size(), 1u);

    std::promise<void> held;
    std::promise<void> release;
    std::thread build([&] {
        ScopedLock guard(&ProxyClientTestAccess::listLock(*hub.client));
        hub.load("gw.example", 443, 1);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    tunnel->connections = 3;
    clock.advanceMilliseconds(1000);
    const std::vector<ConfigurationSummary> meanwhile = hub.client->listConfigurations();
    hub.client->updateStatus();
    const size_t tooltipsMeanwhile = hub.app.trayIcon.tooltipsSet().size();
    release.set_value();
    build.join();

    ASSERT_EQ(meanwhile.size(), 1u);
    EXPECT_EQ(meanwhile[0].host, "ap.example");
    EXPECT_EQ(tooltipsMeanwhile, 1u);
    EXPECT_EQ(hub.client->listConfigurations().size(), 2u);
    hub.client->updateStatus();
    EXPECT_EQ(hub.app.trayIcon.tooltipsSet().back(), "Ambrel - 4 active connections");
}

TEST(ProxyClientServerList, NamesEachAccessPointOnceBareOn443) {
    ProxyClientHarness hub;
    hub.load("ap.example", 443);
    hub.load("gw.example", 4100);
    hub.load("ap.example", 443);
    hub.load("gw.example", 4100);
    hub.load("ap.example", 4100);
    std::list<std::string> servers = {"stale"};
    hub.client->getServerList(&servers);
    EXPECT_EQ(servers, (std::list<std::string>{"ap.example", "gw.example:4100", "ap.example:4100"}));
    hub.client->getServerList(nullptr);
}

TEST(ProxyClientServerList, IsEmptyWithoutConfigurations) {
    ProxyClientHarness hub;
    std::list<std::string> servers = {"stale"};
    hub.client->getServerList(&servers);
    EXPECT_TRUE(servers.empty());
}

} // namespace
