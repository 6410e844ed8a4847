// test-label: unit race
// The per-Access-Point records: lookups, releasing, and the refusal of unknown Access Points.
#include "fixtures/fakes/ProxyClientTestSupport.h"
#include "qrtp/helper/QRTPTunnelHelper.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(ProxyClientEntries, AreFoundByExactHostAndPort) {
    ProxyClientHarness hub;
    auto entry = ProxyClientTestAccess::addServerEntry(*hub.client, "ap.example", 443);
    ProxyClientTestAccess::addServerEntry(*hub.client, "ap.example", 4100);
    EXPECT_EQ(hub.client->findServerEntry("ap.example", 443), entry);
    EXPECT_NE(hub.client->findServerEntry("ap.example", 4100), entry);
    EXPECT_EQ(hub.client->findServerEntry("AP.EXAMPLE", 443), nullptr) << "host names compare byte for byte";
    EXPECT_EQ(hub.client->findServerEntry("ap.example", 80), nullptr);
    EXPECT_EQ(hub.client->findServerEntry(nullptr, 443), nullptr);
}

struct BlockedCase {
    const char* name;
    const char* host;
    uint32_t flags;
    bool blocked;
};

class ProxyClientConnectBlocked : public testing::TestWithParam<BlockedCase> {};

TEST_P(ProxyClientConnectBlocked, OnlyLoadedAccessPointsNotBeingTornDownAreReached) {
    ProxyClientHarness hub;
    ProxyClientTestAccess::addServerEntry(*hub.client, "ap.example", 443)->set(GetParam().flags);
    EXPECT_EQ(hub.client->isConnectBlocked(GetParam().host, 443), GetParam().blocked);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxyClientConnectBlocked,
                         testing::Values(BlockedCase{"Loaded", "ap.example", 0, false},
                                         BlockedCase{"Connected", "ap.example", ServerEntry::kConnected,
                                                     false},
                                         BlockedCase{"TornDown", "ap.example", ServerEntry::kBlocked, true},
                                         BlockedCase{"NotLoaded", "other.example", 0, true},
                                         BlockedCase{"OtherCase", "AP.example", 0, true}),
                         [](const testing::TestParamInfo<BlockedCase>& info) { return info.param.name; });

TEST(ProxyClientEntries, TheHelperTunnelStopsWithTheLastUser) {
    ProxyClientHarness hub;
    const uint8_t digest[16] = {};
    auto entry = ProxyClientTestAccess::addServerEntry(*hub.client, "ap.example", 443, 2);
    Reference<QRTPTunnelHelper> helper(new QRTPTunnelHelper("ap.example", 443, digest));
    ASSERT_TRUE(helper->start());
    entry->helper = helper;

    ServerEntry key;
    key.host = "ap.example";
    key.port = 443;
    hub.client->releaseServerEntry(key);
    EXPECT_EQ(hub.client->findServerEntry("ap.example", 443), entry);
    EXPECT_EQ(entry->users, 1u);
    EXPECT_EQ(helper->testFlags(QRTPTunnelHelper::SESSION_HELPER_STOP), 0u);

    hub.client->releaseServerEntry(key);
    EXPECT_EQ(hub.client->findServerEntry("ap.example", 443), nullptr);
    EXPECT_NE(helper->testFlags(QRTPTunnelHelper::SESSION_HELPER_STOP), 0u);
    EXPECT_FALSE(entry->helper) << "the entry lets its helper go";
}

TEST(ProxyClientEntries, ReleasingAnUnknownKeyChangesNothing) {
    ProxyClientHarness hub;
    auto entry = ProxyClientTestAccess::addServerEntry(*hub.client, "ap.example", 443, 1);
    ServerEntry key;
    key.host = "AP.example";
    key.port = 443;
    hub.client->releaseServerEntry(key);
    key.host = "ap.example";
    key.port = 444;
    hub.client->releaseServerEntry(key);
    EXPECT_EQ(hub.client->findServerEntry("ap.example", 443), entry);
    EXPECT_EQ(entry->users, 1u);
}

// Engine threads report while a load and an unload change the list; an entry one of them found
// stays usable after it was removed (run under the sanitizers).
TEST(ProxyClientEntries, ReportsDuringLoadsAndUnloadsUseLiveEntries) {
    ProxyClientHarness hub;
    hub.client->setQuietDisconnect(true);
    std::atomic<bool> done{false};
    std::vector<std::thread> engines;
    for (int i = 0; i < 3; ++i) {
        engines.emplace_back([&] {
            while (!done) {
                hub.client->onTunnelConnected("ap.example", 443);
                hub.client->onTunnelDisconnected("ap.example", 443);
                hub.client->isConnectBlocked("ap.example", 443);
            }
        });
    }
    ServerEntry key;
    key.host = "ap.example";
    key.port = 443;
    for (int round = 0; round < 2000; ++round) {
        // No balloons: neither kind is shown for an acquire-ip entry while unloading.
        ProxyClientTestAccess::addServerEntry(*hub.client, "ap.example", 443, 1)
            ->set(ServerEntry::kAcquireIp);
        hub.client->releaseServerEntry(key);
    }
    done = true;
    for (std::thread& engine : engines)
        engine.join();
    EXPECT_EQ(ProxyClientTestAccess::serverEntryCount(*hub.client), 0u);
}

} // namespace
