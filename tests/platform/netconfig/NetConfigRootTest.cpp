// test-label: root
// The address table, address changes and routes of a network namespace made for each test.
#include "platform/net/Socket.h"
#include "platform/netconfig/NetConfig.h"

#include "fixtures/network/TestHostNames.h"
#include "fixtures/network/TestNetwork.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using testnames::ipv4;

class NetConfigRoot : public testnet::NamespaceTest {
protected:
    void SetUp() override {
        testnet::NamespaceTest::SetUp();
        // The SetUp of the base class returns normally even when it has skipped or failed the
        // test, so that has to be checked before the interface is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        d0 = testnet::interfaceIndex();
        // A fatal failure in SetUp keeps the test body from running with an index that names no
        // interface.
        ASSERT_GT(d0, 0);
    }

    // Asks the ip tool, so the changes are checked by other means than the library's own address
    // table.
    std::string addressesOfD0() { return testnet::ipOutput({"-4", "addr", "show", "dev", "d0"}); }

    int d0 = 0;
};

TEST_F(NetConfigRoot, TableListsLoopbackAndTheTestInterface) {
    std::vector<platform::Ipv4AddressEntry> table;
    ASSERT_EQ(platform::readIpv4AddressTable(table), 0u);
    // The new namespace has one IPv4 address on the loopback interface and one on d0. The checks
    // below rely on this order.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(platform::ipv4Text(table[0].address), "127.0.0.1");
    EXPECT_EQ(platform::ipv4Text(table[0].mask), "255.0.0.0");
    EXPECT_EQ(table[0].prefixLength, 8);
    // Linux gives the loopback interface index 1 in a new network namespace.
    EXPECT_EQ(table[0].interfaceIndex, 1);
    EXPECT_EQ(table[0].interfaceName, "lo");
    EXPECT_EQ(platform::ipv4Text(table[1].address), "10.9.0.1");
    EXPECT_EQ(platform::ipv4Text(table[1].mask), "255.255.255.0");
    EXPECT_EQ(table[1].prefixLength, 24);
    EXPECT_EQ(table[1].interfaceIndex, d0);
    EXPECT_EQ(table[1].interfaceName, "d0");
}

TEST_F(NetConfigRoot, AddedAddressIsOnTheInterfaceUntilDeleted) {
    ASSERT_EQ(platform::addIpv4Address(d0, ipv4("10.9.0.50"), 24), 0u);
    EXPECT_NE(addressesOfD0().find("inet 10.9.0.50/24 brd 10.9.0.255 "), std::string::npos)
        << addressesOfD0();
    std::vector<platform::Ipv4AddressEntry> table;
    ASSERT_EQ(platform::readIpv4AddressTable(table), 0u);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(platform::ipv4Text(table[2].address), "10.9.0.50");
    EXPECT_EQ(table[2].interfaceIndex, d0);

    // The same address and prefix a second time is an error, not a silent success.
    EXPECT_EQ(platform::addIpv4Address(d0, ipv4("10.9.0.50"), 24), 1221u);

    ASSERT_EQ(platform::deleteIpv4Address(d0, ipv4("10.9.0.50"), 24), 0u);
    EXPECT_EQ(addressesOfD0().find("10.9.0.50"), std::string::npos) << addressesOfD0();
    // A second delete gives the same number as deleting an address that was never there.
    EXPECT_EQ(platform::deleteIpv4Address(d0, ipv4("10.9.0.50"), 24), 1168u);
}

TEST_F(NetConfigRoot, HostPrefixGetsNoBroadcast) {
    ASSERT_EQ(platform::addIpv4Address(d0, ipv4("10.20.0.7"), 32), 0u);
    const std::string shown = addressesOfD0();
    // 32 bits leave no host part to fill with ones. The scope follows the prefix directly, where a
    // broadcast address would otherwise stand between them.
    EXPECT_NE(shown.find("inet 10.20.0.7/32 scope global d0"), std::string::npos) << shown;
}

TEST_F(NetConfigRoot, DeletingWhatIsNotThereIsNotFound) {
    struct Case {
        const char* what;
        int interfaceIndex;
        const char* address;
        uint8_t prefixLength;
    };
    const Case cases[] = {
        {"address never added", d0, "10.9.0.60", 24},
        {"address on another interface", 1, "10.9.0.1", 24},
        {"other prefix than the address has", d0, "10.9.0.1", 16},
        {"interface that does not exist", 999, "10.9.0.1", 24},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::deleteIpv4Address(c.interfaceIndex, ipv4(c.address), c.prefixLength), 1168u)
            << c.what;
    // The address that three of the rows name must have survived them.
    EXPECT_NE(addressesOfD0().find("inet 10.9.0.1/24"), std::string::npos);
}

TEST_F(NetConfigRoot, AddingToAMissingInterfaceFails) {
    const uint32_t error = platform::addIpv4Address(999, ipv4("10.9.0.50"), 24);
    // The exact number is left open. It must only be neither success nor 1221, which stands for an
    // address that is already there.
    EXPECT_NE(error, 0u);
    EXPECT_NE(error, 1221u);
}

TEST_F(NetConfigRoot, WithoutRootChangesAreDenied) {
    const uint32_t address = ipv4("10.9.0.50");
    // d0 is a member and cannot be captured by value on its own, so the lambda gets a local copy.
    const int index = d0;
    const std::string outcome = testnet::asUnprivileged([address, index] {
        // The delete names an address that does exist, so its refusal comes from the missing
        // rights and not from finding nothing. Both results come back in one string.
        return std::to_string(platform::addIpv4Address(index, address, 24)) + " " +
               std::to_string(platform::deleteIpv4Address(index, ipv4("10.9.0.1"), 24));
    });
    EXPECT_EQ(outcome, "5 5");
    EXPECT_NE(addressesOfD0().find("inet 10.9.0.1/24"), std::string::npos);
    EXPECT_EQ(addressesOfD0().find("10.9.0.50"), std::string::npos);
}

TEST_F(NetConfigRoot, BestInterfaceFollowsTheRoutes) {
    ASSERT_TRUE(testnet::ip({"route", "add", "10.30.0.0/16", "via", "10.9.0.2"}));
    const std::pair<const char*, int> cases[] = {
        {"10.9.0.77", d0}, // on the interface's own network
        {"10.30.4.5", d0}, // through a gateway on it
        {"127.0.0.1", 1},  // loopback
        {"127.8.9.10", 1},
    };
    for (const auto& [destination, expected] : cases) {
        // -1 is not among the expected values, so a call that leaves the index alone fails the
        // check.
        int index = -1;
        EXPECT_EQ(platform::bestInterface(ipv4(destination), index), 0u) << destination;
        EXPECT_EQ(index, expected) << destination;
    }
}

TEST_F(NetConfigRoot, NoRouteIsAnError) {
    // Starts at -1, so the 0 below shows that the failing call sets the index itself.
    int index = -1;
    EXPECT_NE(platform::bestInterface(ipv4("192.0.2.1"), index), 0u);
    EXPECT_EQ(index, 0);
}

} // namespace
