// test-label: root
// The dynamic DNS registration against a real BIND 9 named in the test's own network namespace.
#include "base/ezo/Ezo.h"
#include "fixtures/network/TestNetwork.h"
#include "fixtures/peers/BindServer.h"
#include "platform/net/SocketBind.h"
#include "sysint/dns/DnsRegistrationRecord.h"
#include "sysint/dns/RegisterDns.h"
#include "sysint/dns/RegisterDnsErrors.h"

#include "fixtures/log/EzoCode.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>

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

// A second registration is refused and leaves the first one's restore as it was.
TEST_F(RegisterDnsRootTest, SecondRegistrationIsRefused) {
    bindtest::BindServer bind;
    {
        RegisterDns registration;
        registration.registerClientIp("pc4.example.test", kServer, kClient);
        EXPECT_EQ(ezoCodeOf([&] {
                      registration.registerClientIp("pc4.example.test", kServer,
                                                    platform::addressToNetwork(0x0A090008));
                  }),
                  sysint::kDnsAlreadyRegistered);
        EXPECT_EQ(bind.addresses("pc4.example.test"), Addresses{"0 10.9.0.7"});
    }
    EXPECT_EQ(bind.addresses("pc4.example.test"), Addresses{}) << bind.log();
}

// A run killed while registered never restores: the next run's registration, or its start, undoes
// what it left, so that the name does not keep an address given back.
struct LeftoverCase {
    const char* name;
    const char* earlierRecords; // nsupdate lines before the killed run
    Addresses afterKill;        // what a third party makes of the name meanwhile, empty: nothing
    bool registerAgain;         // the next run registers a new address, or only starts
    Addresses expected;
};

// Registers in a child that is then killed, so that its restore never runs.
bool registerAndDie(const std::string& host) {
    const pid_t child = fork();
    if (child == 0) {
        try {
            RegisterDns registration;
            registration.registerClientIp(host.c_str(), kServer, kClient);
            kill(getpid(), SIGKILL);
        } catch (...) {
        }
        _exit(1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
           WTERMSIG(status) == SIGKILL;
}

class RegisterDnsLeftoverTest : public RegisterDnsRootTest,
                                public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(RegisterDnsLeftoverTest, NextRunUndoesWhatAKilledRunLeft) {
    const LeftoverCase& c = GetParam();
    bindtest::BindServer bind;
    const std::string host = std::string(c.name) + ".example.test";
    if (*c.earlierRecords != 0) {
        ASSERT_TRUE(bind.update("example.test", c.earlierRecords));
    }
    ASSERT_TRUE(registerAndDie(host));
    ASSERT_EQ(bind.addresses(host), Addresses{"0 10.9.0.7"}) << bind.log();
    for (const std::string& line : c.afterKill) {
        ASSERT_TRUE(bind.update("example.test", line));
    }
    RegisterDns next;
    if (c.registerAgain) {
        next.registerClientIp(host.c_str(), kServer, platform::addressToNetwork(0x0A090008));
        EXPECT_EQ(bind.addresses(host), Addresses{"0 10.9.0.8"}) << bind.log();
        next.restoreRegistration();
    } else {
        next.undoLeftoverRegistration(kServer);
    }
    EXPECT_EQ(bind.addresses(host), c.expected) << bind.log();
    // Undone once: a later start finds nothing left to undo.
    RegisterDns later;
    later.undoLeftoverRegistration(kServer);
    EXPECT_EQ(bind.addresses(host), c.expected) << bind.log();
}

// A server that does not answer may answer later: what the killed run left stays recorded until
// a start reaches the server.
TEST_F(RegisterDnsRootTest, ASilentServerKeepsTheLeftoverForALaterStart) {
    bindtest::BindServer bind;
    ASSERT_TRUE(registerAndDie("pc30.example.test"));
    ASSERT_EQ(bind.addresses("pc30.example.test"), Addresses{"0 10.9.0.7"}) << bind.log();
    struct Stopped {
        explicit Stopped(pid_t pid) : pid(pid) { stopped = kill(pid, SIGSTOP) == 0; }
        ~Stopped() { kill(pid, SIGCONT); }
        pid_t pid;
        bool stopped;
    };
    {
        const Stopped silent(bind.processId());
        ASSERT_TRUE(silent.stopped);
        RegisterDns start(RegisterDns::kDnsPort, 200);
        EXPECT_EQ(ezoCodeOf([&] { start.undoLeftoverRegistration(kServer); }), sysint::kDnsNoResponse);
        EXPECT_TRUE(DnsRegistrationRecord::load().has_value());
    }
    RegisterDns later;
    later.undoLeftoverRegistration(kServer);
    EXPECT_EQ(bind.addresses("pc30.example.test"), Addresses{}) << bind.log();
    EXPECT_FALSE(DnsRegistrationRecord::load().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterDnsLeftoverTest,
    ::testing::Values(
        LeftoverCase{"pc5", "", {}, true, Addresses{}},
        LeftoverCase{
            "pc6", "update add pc6.example.test 300 A 10.1.1.1\n", {}, true, Addresses{"0 10.1.1.1"}},
        LeftoverCase{"pc7", "", {}, false, Addresses{}},
        LeftoverCase{
            "pc8", "update add pc8.example.test 300 A 10.1.1.1\n", {}, false, Addresses{"0 10.1.1.1"}},
        // Someone else gave the name an address beside ours: only ours goes.
        LeftoverCase{
            "pc9", "", {"update add pc9.example.test 60 A 10.3.3.3\n"}, false, Addresses{"60 10.3.3.3"}},
        // Someone else took the name over: it stays theirs.
        LeftoverCase{"pc10",
                     "update add pc10.example.test 300 A 10.1.1.1\n",
                     {"update delete pc10.example.test A\nupdate add pc10.example.test 60 A 10.4.4.4\n"},
                     false,
                     Addresses{"60 10.4.4.4"}}),
    [](const ::testing::TestParamInfo<LeftoverCase>& info) { return std::string(info.param.name); });

// A leftover in a zone that takes no updates any more can never be undone: it is dropped, and the
// registration of the name this run has goes ahead.
struct RefusedLeftoverCase {
    const char* name;
    const char* lockedRecords; // the leftover name's records in the zone that refuses updates
    bool registerAgain;
};

class RegisterDnsRefusedLeftoverTest : public RegisterDnsRootTest,
                                       public ::testing::WithParamInterface<RefusedLeftoverCase> {};

TEST_P(RegisterDnsRefusedLeftoverTest, RefusedUndoIsDroppedAndBlocksNothing) {
    const RefusedLeftoverCase& c = GetParam();
    bindtest::BindServer bind("", c.lockedRecords);
    const std::string leftover = std::string(c.name) + ".locked.test";
    const uint32_t earlier = platform::addressToNetwork(0x0A010101);
    ASSERT_EQ((DnsRegistrationRecord{leftover, kClient, {earlier}}.save()), 0);
    const Addresses locked = bind.addresses(leftover);
    ASSERT_FALSE(locked.empty());
    const std::string host = std::string(c.name) + ".example.test";
    {
        RegisterDns next;
        if (c.registerAgain) {
            next.registerClientIp(host.c_str(), kServer, platform::addressToNetwork(0x0A090008));
            EXPECT_EQ(bind.addresses(host), Addresses{"0 10.9.0.8"}) << bind.log();
        } else {
            next.undoLeftoverRegistration(kServer);
            EXPECT_FALSE(DnsRegistrationRecord::load().has_value());
        }
    }
    EXPECT_EQ(bind.addresses(host), Addresses{}) << bind.log();
    EXPECT_EQ(bind.addresses(leftover), locked) << bind.log();
    EXPECT_FALSE(DnsRegistrationRecord::load().has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, RegisterDnsRefusedLeftoverTest,
                         ::testing::Values(
                             // Ours alone, to give way to the earlier address.
                             RefusedLeftoverCase{"pc20", "pc20 IN A 10.9.0.7\n", true},
                             RefusedLeftoverCase{"pc21", "pc21 IN A 10.9.0.7\n", false},
                             // Earlier records, and another's address beside ours: ours alone would go.
                             RefusedLeftoverCase{"pc22", "pc22 IN A 10.9.0.7\npc22 IN A 10.3.3.3\n", true}),
                         [](const ::testing::TestParamInfo<RefusedLeftoverCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
