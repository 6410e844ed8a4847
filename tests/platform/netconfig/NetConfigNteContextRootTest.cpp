// test-label: root
// Adding an address as AddIPAddress does, and deleting it again with the context it gave, in a
// network namespace made for each test.
#include "platform/net/Socket.h"
#include "platform/netconfig/NetConfig.h"

#include "fixtures/network/TestHostNames.h"
#include "fixtures/network/TestNetwork.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testnames::ipv4;

class NetConfigNteContextRoot : public testnet::NamespaceTest {
protected:
    static bool onD0(const std::string& withPrefix) {
        return testnet::ipOutput({"-4", "-o", "addr", "show", "dev", "d0"})
                   .find("inet " + withPrefix + " ") != std::string::npos;
    }
};

TEST_F(NetConfigNteContextRoot, ContextDeletesWhatItAdded) {
    uint32_t context = 0;
    ASSERT_EQ(platform::addIpAddress(ipv4("10.20.0.5"), ipv4("255.255.255.248"), testnet::interfaceIndex(),
                                     context),
              0u);
    EXPECT_TRUE(onD0("10.20.0.5/29"));
    EXPECT_EQ(platform::deleteIpAddress(context, ipv4("10.20.0.5")), 0u);
    EXPECT_FALSE(onD0("10.20.0.5/29"));
    // The context is spent after the first delete, so using it again finds nothing.
    EXPECT_EQ(platform::deleteIpAddress(context, ipv4("10.20.0.5")), platform::kErrorNotFound);
}

TEST_F(NetConfigNteContextRoot, AddressPresentWithAnotherPrefixIsNotAddedTwice) {
    uint32_t context = 0;
    EXPECT_EQ(
        platform::addIpAddress(ipv4("10.9.0.1"), ipv4("255.255.255.252"), testnet::interfaceIndex(), context),
        platform::kErrorAddressPresent);
    EXPECT_FALSE(onD0("10.9.0.1/30"));
}

TEST_F(NetConfigNteContextRoot, MaskWithAHoleIsRefused) {
    uint32_t context = 0;
    EXPECT_EQ(
        platform::addIpAddress(ipv4("10.20.0.5"), ipv4("255.0.255.0"), testnet::interfaceIndex(), context),
        87u);
}

} // namespace
