// test-label: unit race
#include "base/ezo/Ezo.h"
#include "fixtures/driver/control/ControlledDriver.h"
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "platform/net/SocketBind.h"
#include "sysint/driver/DriverControllerErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drivertest {
namespace {

// Drives the controller's add, set, remove and clear calls, then reads the resulting policy tables
// back through tablesSnapshot. Each test builds its own ControlledDriver, and none of them calls
// openDevice or activateDriver, so the rules are checked on the tables alone. Refused calls go
// through thrown, which turns the exception into a code and text to compare. A snapshot is taken
// again after each change that is to be checked.
constexpr uint32_t REMOTE_AP = ipv4(198, 51, 100, 20);
constexpr uint32_t OTHER_AP = ipv4(198, 51, 100, 30);

// The code and "error" detail of what the call threw; 0 when it threw nothing.
template <typename Call> std::pair<uint32_t, std::string> thrown(Call call) {
    // An exception of another type is not caught here and fails the test that made the call.
    try {
        call();
    } catch (const Ezo& error) {
        // The detail may be absent, and a std::string must not be built from a null pointer, so a
        // missing one becomes "".
        const char* detail = error.getDetails().find("error");
        return {error.getCode(), detail != nullptr ? detail : ""};
    }
    return {0, ""};
}

TEST(DriverControllerTables, ALocalAccessPointIsNeverMixedWithOthers) {
    const std::string mixed = "Warning: Using local Access Point when multiple Access Points are used. This "
                              "configuration cannot be used";
    struct Case {
        const char* what;
        // Order matters: every name before the last must be added without an error.
        std::vector<const char*> names; // the last one throws
    };
    const Case cases[] = {
        {"local after remote", {"remote", "local"}},
        {"remote after local", {"local", "remote"}},
        {"a third after an unresolved one", {"nowhere", "remote", "other", "third"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new driver for each case, so that access points of the case before do not count
        // towards the mix.
        ControlledDriver driver;
        driver.names = {{"remote", {REMOTE_AP}},
                        {"other", {OTHER_AP}},
                        {"third", {ipv4(198, 51, 100, 40)}},
                        {"local", {LOCAL}}};
        // Written as i + 1 < size to stop before the last name: with four names i runs over 0, 1
        // and 2, and names.back() is left for the check below.
        for (size_t i = 0; i + 1 < c.names.size(); ++i)
            EXPECT_EQ(thrown([&] { driver.controller->addAccessPoint(1, c.names[i], 443, "ab"); }).first, 0u);
        EXPECT_EQ(thrown([&] { driver.controller->addAccessPoint(1, c.names.back(), 443, "ab"); }),
                  (std::pair<uint32_t, std::string>{sysint::kDriverAccessPointMix, mixed}));
    }
}

TEST(DriverControllerTables, AnAccessPointNamedAgainIsSharedUntilItsLastConfigurationGoes) {
    ControlledDriver driver;
    driver.names = {{"remote", {REMOTE_AP}}};
    driver.controller->addAccessPoint(1, "remote", 443, "abc");
    driver.controller->addAccessPoint(2, "remote", 443, "abc");
    PolicyTables tables = driver.controller->tablesSnapshot();
    // Two adds give two list entries, but both point to one object, whose keys collect the handles
    // 1 and 2.
    ASSERT_EQ(tables.accessPoints.size(), 2u);
    EXPECT_EQ(tables.accessPoints.front().get(), tables.accessPoints.back().get());
    // Given as "abc": the checksum is kept in upper case.
    EXPECT_EQ(tables.accessPoints.front()->checksum, "ABC");
    EXPECT_EQ(tables.accessPoints.front()->keys, (std::list<uint32_t>{1, 2}));
    EXPECT_EQ(tables.localAddresses, (std::set<uint32_t>{ipv4(127, 0, 0, 1), LOCAL}));
    driver.controller->removeConfiguration(1);
    // Entries do not go one per configuration: handle 2 still holds the shared object, so both
    // stay until its keys are used up.
    EXPECT_EQ(driver.controller->tablesSnapshot().accessPoints.size(), 2u);
    driver.controller->removeConfiguration(2);
    EXPECT_TRUE(driver.controller->tablesSnapshot().accessPoints.empty());
}

TEST(DriverControllerTables, RemovingAConfigurationTakesOnlyItsOwnEntries) {
    ControlledDriver driver;
    Reference<QRTPTunnel> tcp(new tunneltest::TestTunnel);
    Reference<QRTPTunnel> udp(new tunneltest::TestTunnel);
    loadFixtureConfiguration(*driver.controller, tcp, udp);
    CountedPtr<Destination> other(new Destination(platform::addressToNetwork(ipv4(10, 40, 0, 1)),
                                                  platform::addressToNetwork(ipv4(10, 40, 0, 1)), 22, 22,
                                                  "ssh", true));
    // Handle 8 uses the same tunnel object that the fixture configuration was given, so removal
    // has to go by configuration and not by tunnel.
    driver.controller->addResourceRule(8, tcp, 6, platform::addressToNetwork(TCP_TUNNEL), TCP_TUNNEL_PORT,
                                       other);
    // A policy with three empty lists is still an entry of its own, found again below by its
    // handle.
    driver.controller->addFirewallPolicy(8, {}, {}, {});
    driver.controller->removeConfiguration(7);
    const PolicyTables tables = driver.controller->tablesSnapshot();
    ASSERT_EQ(tables.resourceRules.size(), 1u);
    EXPECT_EQ(tables.resourceRules.front()->tunnel.get(), tcp.get());
    ASSERT_EQ(tables.resourceRules.front()->destinations.size(), 1u);
    // Compared by pointer: the one destination left must be the very object added for handle 8.
    EXPECT_EQ(tables.resourceRules.front()->destinations.front().destination.get(), other.get());
    ASSERT_EQ(tables.firewallPolicies.size(), 1u);
    EXPECT_EQ(tables.firewallPolicies.front()->handle, 8u);
    EXPECT_TRUE(tables.accessPoints.empty());
}

TEST(DriverControllerTables, AProxyEndpointCannotBeChangedWhileSet) {
    ControlledDriver driver;
    SystemDriverController& controller = *driver.controller;
    const uint32_t loopback = platform::addressToNetwork(ipv4(127, 0, 0, 1));
    controller.setDnsProxyAddress(loopback, 5353);
    // Setting the same address and port again is accepted; an exception here would fail the test.
    controller.setDnsProxyAddress(loopback, 5353);
    EXPECT_EQ(thrown([&] { controller.setDnsProxyAddress(loopback, 5354); }).first,
              sysint::kDriverCannotSetDnsFilter);
    controller.setNetbiosProxyAddress(loopback, 1137);
    // The address alone differs this time, and the NetBIOS setter reports the same code as the DNS
    // one.
    EXPECT_EQ(thrown([&] { controller.setNetbiosProxyAddress(0, 1137); }).first,
              sysint::kDriverCannotSetDnsFilter);
    controller.clearDnsProxyAddress();
    // The port refused above is accepted once the endpoint has been cleared.
    controller.setDnsProxyAddress(loopback, 5354);
    const PolicyTables tables = controller.tablesSnapshot();
    EXPECT_EQ(tables.dnsProxyPort, 5354);
    EXPECT_TRUE(tables.dnsEnabled);
    // Neither the refused change nor clearing the DNS endpoint has touched the NetBIOS one.
    EXPECT_EQ(tables.netbiosProxyPort, 1137);
    controller.clearNetbiosProxyAddress();
    EXPECT_FALSE(controller.tablesSnapshot().netbiosEnabled);
}

} // namespace
} // namespace drivertest
