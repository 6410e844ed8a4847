// test-label: root
// The dynamic DNS registration against a real BIND 9 named in the test's own network namespace.
#include "base/ezo/Ezo.h"
#include "fixtures/network/TestNetwork.h"
#include "fixtures/peers/BindServer.h"
#include "platform/net/SocketBind.h"
#include "sysint/dns/RegisterDns.h"
#include "sysint/dns/RegisterDnsErrors.h"

#include "fixtures/log/EzoCode.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Addresses = std::vector<std::string>;

const uint32_t kServer = platform::addressToNetwork(0x7F000001);
const uint32_t kClient = platform::addressToNetwork(0x0A090007);

class RegisterDnsRootTest : public testnet::NamespaceTest {};

TEST_F(RegisterDnsRootTest, NameWithoutRecordsGetsOneUntilTheEnd) {
    bindtest::BindServer bind;
    ASSERT_EQ(bind.addresses("pc1.example.test"), Addresses{});
    {
        RegisterDns registration;
        registration.registerClientIp("pc1.example.test", kServer, kClient);
        EXPECT_EQ(registration.getZoneName(), "example.test");
        EXPECT_EQ(bind.addresses("pc1.example.test"), Addresses{"0 10.9.0.7"}) << bind.log();
    }
    EXPECT_EQ(bind.addresses("pc1.example.test"), Addresses{}) << bind.log();
}

TEST_F(RegisterDnsRootTest, EarlierRecordsAreReplacedAndPutBack) {
    bindtest::BindServer bind;
    ASSERT_TRUE(bind.update("example.test", "update add pc2.example.test 300 A 10.1.1.1\n"
                                            "update add pc2.example.test 300 A 10.1.1.2\n"));
    ASSERT_EQ(bind.addresses("pc2.example.test"), (Addresses{"300 10.1.1.1", "300 10.1.1.2"}));
    {
        RegisterDns registration;
        registration.registerClientIp("pc2.example.test", kServer, kClient);
        EXPECT_EQ(bind.addresses("pc2.example.test"), Addresses{"0 10.9.0.7"}) << bind.log();
    }
    EXPECT_EQ(bind.addresses("pc2.example.test"), (Addresses{"0 10.1.1.1", "0 10.1.1.2"})) << bind.log();
}

TEST_F(RegisterDnsRootTest, ZoneThatRefusesUpdatesChangesNothing) {
    bindtest::BindServer bind("", "pc3 IN A 10.2.2.2\n");
    {
        RegisterDns registration;
        EXPECT_EQ(ezoCodeOf([&] { registration.registerClientIp("pc3.locked.test", kServer, kClient); }),
                  sysint::kDnsUpdateRefused)
            << bind.log();
        EXPECT_FALSE(registration.isRegistered());
        EXPECT_EQ(registration.getZoneName(), "locked.test");
    }
    EXPECT_EQ(bind.addresses("pc3.locked.test"), Addresses{"300 10.2.2.2"});
}

TEST_F(RegisterDnsRootTest, SecondRegistrationIsRefused) {
    bindtest::BindServer bind;
    RegisterDns registration;
    registration.registerClientIp("pc4.example.test", kServer, kClient);
    EXPECT_EQ(ezoCodeOf([&] {
                  registration.registerClientIp("pc4.example.test", kServer,
                                                platform::addressToNetwork(0x0A090008));
              }),
              sysint::kDnsAlreadyRegistered);
    EXPECT_EQ(bind.addresses("pc4.example.test"), Addresses{"0 10.9.0.7"});
}

} // namespace
