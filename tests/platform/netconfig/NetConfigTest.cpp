/*
 * Checks the address functions where no test network is needed: turning a prefix length into a
 * mask, and refusing bad arguments with error 87.
 */
#include "platform/netconfig/NetConfig.h"
#include "platform/net/Socket.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(NetConfig, MaskOfPrefix) {
    // With 23 bits the third byte keeps seven ones, which is 254. A length above 32, such as 40,
    // gives the same mask as 32.
    const std::pair<int, const char*> cases[] = {
        {0, "0.0.0.0"},        {1, "128.0.0.0"},        {8, "255.0.0.0"},        {23, "255.255.254.0"},
        {24, "255.255.255.0"}, {31, "255.255.255.254"}, {32, "255.255.255.255"}, {40, "255.255.255.255"},
    };
    for (const auto& [prefix, mask] : cases)
        EXPECT_EQ(platform::ipv4Text(platform::ipv4MaskOfPrefix(static_cast<uint8_t>(prefix))), mask)
            << prefix;
}

TEST(NetConfig, InvalidArgumentsAreRefusedBeforeAnyRequest) {
    uint32_t address = 0;
    ASSERT_TRUE(platform::parseIpv4("10.9.0.50", address));
    // Each call has just one bad argument, an interface number below 1 or a prefix above 32, so
    // the refusal can only come from that one.
    EXPECT_EQ(platform::addIpv4Address(0, address, 24), 87u);
    EXPECT_EQ(platform::addIpv4Address(-3, address, 24), 87u);
    EXPECT_EQ(platform::addIpv4Address(1, address, 33), 87u);
    EXPECT_EQ(platform::deleteIpv4Address(0, address, 24), 87u);
    EXPECT_EQ(platform::deleteIpv4Address(1, address, 33), 87u);
}

} // namespace
