// test-label: root
// The computer's own addresses and broadcast addresses, in a network namespace made for each test.
#include "sysint/SystemLocalAddresses.h"

#include "platform/net/Socket.h"

#include "fixtures/network/TestNetwork.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

// Asks which addresses belong to the computer and which are broadcast addresses of its networks,
// changing d0 with the ip command and asking again. The two questions take different byte orders:
// isLocalAddress wants host order and isLocalBroadcastAddress network order. The two helpers turn
// the same dotted text into either form.
uint32_t networkOrder(const char* text) {
    uint32_t address = 0;
    EXPECT_TRUE(platform::parseIpv4(text, address)) << text;
    return address;
}

uint32_t hostOrder(const char* text) {
    return __builtin_bswap32(networkOrder(text));
}

class SystemLocalAddressesRoot : public testnet::NamespaceTest {
protected:
    // One object serves a whole test, so a change it notices must come from reading the system
    // again.
    SystemLocalAddresses local;
};

TEST_F(SystemLocalAddressesRoot, LocalAddressIsAskedInHostOrder) {
    EXPECT_TRUE(local.isLocalAddress(0x7f000001));
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},  {"10.9.0.1", true},    {"10.9.0.2", false},
        {"127.0.0.2", false}, {"10.9.0.255", false}, {"0.0.0.0", false},
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(local.isLocalAddress(hostOrder(address)), expected) << address;
    // The same address in the other byte order is another address.
    EXPECT_FALSE(local.isLocalAddress(networkOrder("10.9.0.1")));
}

TEST_F(SystemLocalAddressesRoot, TheTableIsReadOnEveryCall) {
    EXPECT_FALSE(local.isLocalAddress(hostOrder("10.9.0.50")));
    EXPECT_FALSE(local.isLocalBroadcastAddress(networkOrder("10.20.255.255")));
    ASSERT_TRUE(testnet::ip({"addr", "add", "10.9.0.50/24", "dev", "d0"}));
    ASSERT_TRUE(testnet::ip({"addr", "add", "10.20.0.9/16", "dev", "d0"}));
    EXPECT_TRUE(local.isLocalAddress(hostOrder("10.9.0.50")));
    EXPECT_TRUE(local.isLocalBroadcastAddress(networkOrder("10.20.255.255")));
    ASSERT_TRUE(testnet::ip({"addr", "del", "10.9.0.50/24", "dev", "d0"}));
    EXPECT_FALSE(local.isLocalAddress(hostOrder("10.9.0.50")));
}

TEST_F(SystemLocalAddressesRoot, BroadcastIsAskedInNetworkOrder) {
    ASSERT_TRUE(testnet::ip({"addr", "add", "10.40.0.1/32", "dev", "d0"}));
    ASSERT_TRUE(testnet::ip({"addr", "add", "10.50.0.2/31", "dev", "d0"}));
    const std::pair<const char*, bool> cases[] = {
        {"10.9.0.255", true},
        {"127.255.255.255", true},
        {"10.9.0.1", false},
        {"10.9.0.0", false},
        {"10.9.255.255", false},
        {"255.255.255.255", false},
        // /32 and /31 networks have no broadcast address.
        {"10.40.0.1", false},
        {"10.50.0.3", false},
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(local.isLocalBroadcastAddress(networkOrder(address)), expected) << address;
    EXPECT_FALSE(local.isLocalBroadcastAddress(hostOrder("10.9.0.255")));
}

} // namespace
