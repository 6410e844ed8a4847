// test-label: unit
// The mask derived from an address alone.
#include "sysint/netconfig/LocalNetworkConfiguration.h"

#include "platform/Socket.h"

#include <gtest/gtest.h>

namespace {

// Checks the mask derived from an address's bits alone: each case parses the address, derives the
// mask and compares it as text.
TEST(LocalNetworkConfiguration, DerivedMasks) {
    const std::pair<const char*, const char*> cases[] = {
        {"10.0.0.5", "255.255.255.248"},
        {"10.0.0.2", "255.255.255.252"},
        {"192.168.1.0", "255.255.254.0"},
        {"192.168.1.77", "255.255.255.248"},
        {"172.16.5.33", "255.255.255.192"},
        {"10.0.0.1", "252.0.0.0"},
        {"0.0.0.1", "0.0.0.0"},
        {"128.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "0.0.0.0"},
        {"0.0.0.0", "0.0.0.0"},
    };
    for (const auto& [address, mask] : cases) {
        uint32_t value = 0;
        ASSERT_TRUE(platform::parseIpv4(address, value));
        EXPECT_EQ(platform::ipv4Text(deriveNetworkMask(value)), mask) << address;
    }
}

} // namespace
