// test-label: net
// The DNS proxy the hub creates: where it listens, what the driver is told, a thread that cannot
// start.
#include "base/ezo/Ezo.h"
#include "base/threads/ThreadFactory.h"
#include "fixtures/ap/EndToEndSockets.h"
#include "fixtures/fakes/ProxyClientTestSupport.h"
#include "fixtures/privileged/FakeDriverController.h"
#include "qrtp/dnsproxy/DNSProxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// This process's unconnected UDP sockets on port, as "udp 127.0.0.1:5353". Only its own: another
// program may hold the same port number on another address of the machine.
std::vector<std::string> ownUdpSocketsOnPort(uint16_t port) {
    const std::string suffix = ":" + std::to_string(port);
    std::vector<std::string> found;
    for (const std::string& socket : endtoend::ownListeningSockets())
        if (socket.rfind("udp ", 0) == 0 && socket.size() > suffix.size() &&
            socket.compare(socket.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(socket);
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
    EXPECT_EQ(ownUdpSocketsOnPort(proxy->getLocalPort()),
              std::vector<std::string>{"udp 127.0.0.1:" + std::to_string(proxy->getLocalPort())})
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
