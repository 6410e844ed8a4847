// test-label: root
// Route and address announcements of a network namespace made for each test.
#include "platform/net/Socket.h"
#include "platform/netconfig/NetConfig.h"
#include "platform/netconfig/RouteChangeMonitor.h"

#include "fixtures/network/TestNetwork.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

// A generous limit: the kernel announces at once, so only a failure waits this long.
constexpr int kAnnouncementLimitMs = 10000;

bool readable(int descriptor, int timeoutMs) {
    pollfd entry{descriptor, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN) != 0;
}

class RouteChangeMonitorRoot : public testnet::NamespaceTest {
protected:
};

TEST_F(RouteChangeMonitorRoot, QuietUntilAChangeThenDrainedOnce) {
    struct Case {
        const char* what;
        std::function<bool()> change;
    };
    const Case cases[] = {
        {"address added",
         [] {
             uint32_t address = 0;
             return platform::parseIpv4("10.9.0.50", address) &&
                    platform::addIpv4Address(testnet::interfaceIndex(), address, 24) == 0;
         }},
        {"route added",
         [] {
             return testnet::ip({"route", "add", "10.30.0.0/16", "via", "10.9.0.2"});
         }},
        {"route deleted",
         [] {
             return testnet::ip({"route", "del", "10.30.0.0/16"});
         }},
        {"address deleted",
         [] {
             return testnet::ip({"addr", "del", "10.9.0.50/24", "dev", "d0"});
         }},
    };
    platform::RouteChangeMonitor monitor;
    EXPECT_FALSE(readable(monitor.descriptor(), 0));
    EXPECT_FALSE(monitor.drain());
    for (const Case& c : cases) {
        ASSERT_TRUE(c.change()) << c.what;
        EXPECT_TRUE(readable(monitor.descriptor(), kAnnouncementLimitMs)) << c.what;
        EXPECT_TRUE(monitor.drain()) << c.what;
        EXPECT_FALSE(readable(monitor.descriptor(), 0)) << c.what;
        EXPECT_FALSE(monitor.drain()) << c.what;
    }
}

TEST_F(RouteChangeMonitorRoot, IgnoresOtherFamilies) {
    platform::RouteChangeMonitor monitor;
    // An IPv6 route is announced to other groups: nothing arrives, and a bare link change (no
    // IPv4 address or route) is not subscribed to either.
    ASSERT_TRUE(testnet::ip({"-6", "route", "add", "fd00:1::/64", "dev", "lo"}) ||
                testnet::ip({"link", "set", "lo", "mtu", "60000"}));
    EXPECT_FALSE(monitor.drain());
}

} // namespace
