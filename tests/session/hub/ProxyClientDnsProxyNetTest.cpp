// test-label: net
// The DNS proxy the hub creates: where it listens, what the driver is told, a thread that cannot
// start.
#include "base/ezo/Ezo.h"
#include "base/threads/ThreadFactory.h"
#include "fixtures/fakes/ProxyClientTestSupport.h"
#include "fixtures/privileged/FakeDriverController.h"
#include "qrtp/dnsproxy/DNSProxy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The local addresses ("0100007F" for 127.0.0.1) of the UDP sockets bound to port, from the
// kernel's socket table.
std::vector<std::string> udpAddressesOnPort(uint16_t port) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    std::vector<std::string> found;
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        fields >> slot >> local;
        if (local.size() == 13 && local.compare(8, 5, suffix) == 0)
            found.push_back(local.substr(0, 8));
    }
    return found;
}

class ProxyClientDnsProxy : public testing::Test {
protected:
    void TearDown() override {
        if (Reference<DNSProxy>& proxy = ProxyClientTestAccess::dnsProxy(*hub.client))
            proxy->stop();
    }

    ProxyClientHarness hub;
};

TEST_F(ProxyClientDnsProxy, ListensOnTheLoopbackOnly) {
    hub.client->createDnsProxy(true, true);
    Reference<DNSProxy> proxy = ProxyClientTestAccess::dnsProxy(*hub.client);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(udpAddressesOnPort(proxy->getLocalPort()), std::vector<std::string>{"0100007F"})
        << "never the wildcard address, which would relay queries from the LAN";
    EXPECT_EQ(FakeDriverController::endpoint(proxy->getLocalAddress(), 0), "127.0.0.1:0");
}

struct DriverCase {
    const char* name;
    bool dns;
    bool netbios;
    std::vector<std::string> prefixes; // of the driver calls, in order
};

class ProxyClientDnsProxyDriver : public ProxyClientDnsProxy,
                                  public testing::WithParamInterface<DriverCase> {};

TEST_P(ProxyClientDnsProxyDriver, TellsTheDriverWhereTheProxyListens) {
    FakeDriverController* driver =
        ProxyClientTestAccess::setDriverController(*hub.client, std::make_unique<FakeDriverController>());
    hub.client->createDnsProxy(GetParam().dns, GetParam().netbios);
    Reference<DNSProxy> proxy = ProxyClientTestAccess::dnsProxy(*hub.client);
    ASSERT_TRUE(proxy);
    std::vector<std::string> expected;
    for (const std::string& prefix : GetParam().prefixes)
        expected.push_back(prefix + " " +
                           FakeDriverController::endpoint(proxy->getLocalAddress(), proxy->getLocalPort()));
    EXPECT_EQ(driver->calls(), expected);

    // Its redirections reach the controller.
    proxy->removeIncomingUdpAddress(0x0100007F, 53);
    EXPECT_EQ(driver->calls().back(), "removeUDPComunicationAddress 127.0.0.1:53");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyClientDnsProxyDriver,
    testing::Values(DriverCase{"Both", true, true, {"setDnsProxyAddress", "setNetbiosProxyAddress"}},
                    DriverCase{"Dns", true, false, {"setDnsProxyAddress"}},
                    DriverCase{"Netbios", false, true, {"setNetbiosProxyAddress"}},
                    DriverCase{"Neither", false, false, {}}),
    [](const testing::TestParamInfo<DriverCase>& info) { return info.param.name; });

TEST_F(ProxyClientDnsProxy, StartsWithoutADriverController) {
    hub.client->createDnsProxy(true, true);
    ASSERT_TRUE(ProxyClientTestAccess::dnsProxy(*hub.client));
    EXPECT_EQ(ProxyClientTestAccess::driverController(*hub.client), nullptr);
}

TEST_F(ProxyClientDnsProxy, AThreadThatCannotStartLeavesNoProxy) {
    FakeDriverController* driver =
        ProxyClientTestAccess::setDriverController(*hub.client, std::make_unique<FakeDriverController>());
    Reference<zo::soft::IThreadFactory> previous = setThreadFactory(Reference<zo::soft::IThreadFactory>());
    try {
        hub.client->createDnsProxy(true, true);
        ADD_FAILURE() << "no error";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030130u);
    }
    setThreadFactory(previous);
    EXPECT_FALSE(ProxyClientTestAccess::dnsProxy(*hub.client));
    EXPECT_TRUE(driver->calls().empty());
}

} // namespace
