// test-label: root
// Acquiring and releasing an address without the privileged service, in a network namespace made
// for each test: lo, d0 with 10.9.0.1/24, and the Access Point at 10.9.0.77 behind d0.
#include "sysint/DirectQuillonInstance.h"

#include "base/log/LogModule.h"
#include "base/log/Logger.h"
#include "platform/net/Socket.h"
#include "quillon/protocol/HelperProperty.h"

#include "fixtures/network/TestHostNames.h"
#include "fixtures/network/TestNetwork.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using testnames::ipv4;

// Names the tests' Access Points resolve to; any other name is unknown (11001).
uint32_t resolveTestName(const std::string& host, std::vector<uint32_t>& addresses) {
    static const testnames::Table names = {
        {"ap.test", {"10.9.0.77"}},       {"near.test", {"10.0.0.3"}}, {"far.test", {"10.30.1.1"}},
        {"unrouted.test", {"192.0.2.1"}}, {"empty.test", {}},
    };
    return testnames::resolve(names, host, addresses);
}

class CapturedLines : public LogModule {
public:
    explicit CapturedLines(std::vector<std::pair<unsigned, std::string>>& lines) : lines(lines) {}
    void write(const std::string& line, unsigned level) override { lines.emplace_back(level, line); }

private:
    std::vector<std::pair<unsigned, std::string>>& lines;
};

struct Outcome {
    bool acquired = false;
    uint32_t ezoCode = 0;
    uint32_t winError = 0;
};

class DirectQuillonInstanceRoot : public testnet::NamespaceTest {
protected:
    // A fresh object per operation, as the tunnels use them.
    static Outcome acquire(const char* address, const std::string& host = "ap.test") {
        Outcome outcome;
        // Codes from an earlier call must not survive.
        outcome.ezoCode = outcome.winError = 77;
        DirectQuillonInstance instance(resolveTestName);
        outcome.acquired = instance.acquire(5000, ipv4(address), host, outcome.ezoCode, outcome.winError);
        return outcome;
    }
    static bool release(const char* address) {
        DirectQuillonInstance instance(resolveTestName);
        return instance.release(5000, ipv4(address));
    }

    static std::string addresses() { return testnet::ipOutput({"-4", "-o", "addr", "show"}); }

    static bool recorded(const char* address) { return helper_property_exists(HELPER_NETWORK_KEY, address); }
};

TEST_F(DirectQuillonInstanceRoot, AcquiredAddressGoesOnTheInterfaceTowardTheAccessPointUntilReleased) {
    const Outcome outcome = acquire("10.20.0.50");
    EXPECT_TRUE(outcome.acquired);
    EXPECT_EQ(outcome.ezoCode, 0u);
    EXPECT_EQ(outcome.winError, 0u);
    // With the mask derived from the address, and recorded where the service keeps its records.
    EXPECT_NE(addresses().find("d0    inet 10.20.0.50/30 brd 10.20.0.51 "), std::string::npos) << addresses();
    EXPECT_TRUE(recorded("10.20.0.50"));

    EXPECT_TRUE(release("10.20.0.50"));
    EXPECT_EQ(addresses().find("10.20.0.50"), std::string::npos) << addresses();
    EXPECT_FALSE(recorded("10.20.0.50"));
    // Nothing left to release is no failure.
    EXPECT_TRUE(release("10.20.0.50"));
}

TEST_F(DirectQuillonInstanceRoot, AcquiringAnAddressAlreadyHeldReportsItPresent) {
    ASSERT_TRUE(acquire("10.20.0.50").acquired);
    const Outcome again = acquire("10.20.0.50");
    EXPECT_FALSE(again.acquired);
    EXPECT_EQ(again.ezoCode, DirectQuillonInstance::kAddressNotAssigned);
    EXPECT_EQ(again.winError, 1221u);
    EXPECT_NE(addresses().find("inet 10.20.0.50/30"), std::string::npos);
    // An address inside the first one's network overlaps it.
    EXPECT_EQ(acquire("10.20.0.51").ezoCode, DirectQuillonInstance::kAddressConflict);
    // One outside it does not.
    ASSERT_TRUE(acquire("10.20.0.54").acquired);

    EXPECT_TRUE(release("10.20.0.50"));
    EXPECT_TRUE(release("10.20.0.54"));
    EXPECT_EQ(addresses().find("10.20.0."), std::string::npos) << addresses();
}

TEST_F(DirectQuillonInstanceRoot, AddressesThatClashAreRefused) {
    ASSERT_TRUE(testnet::ip({"route", "add", "10.30.0.0/16", "via", "10.9.0.2"}));
    const std::pair<const char*, const char*> cases[] = {
        {"10.9.0.1", "ap.test"},        // the computer's own address, in the Access Point's network
        {"10.9.0.50", "ap.test"},       // in the computer's network
        {"127.0.0.5", "ap.test"},       // in the loopback network
        {"10.0.0.5", "near.test"},      // the Access Point in the address's derived network
        {"0.0.0.0", "ap.test"},         // its derived mask (0) overlaps everything
        {"255.255.255.255", "ap.test"}, // the same
        {"10.20.0.50", "unknown.test"}, // an Access Point that cannot be resolved
    };
    const std::string before = addresses();
    for (const auto& [address, host] : cases) {
        const Outcome outcome = acquire(address, host);
        EXPECT_FALSE(outcome.acquired) << address;
        EXPECT_EQ(outcome.ezoCode, DirectQuillonInstance::kAddressConflict) << address;
        EXPECT_EQ(outcome.winError, 0u) << address;
        EXPECT_FALSE(recorded(address)) << address;
    }
    EXPECT_EQ(addresses(), before);

    // Beside the Access Point's network, through the same gateway, is fine.
    ASSERT_TRUE(acquire("10.30.2.50", "far.test").acquired);
    EXPECT_NE(addresses().find("d0    inet 10.30.2.50/30 "), std::string::npos) << addresses();
    EXPECT_TRUE(release("10.30.2.50"));
}

TEST_F(DirectQuillonInstanceRoot, AccessPointThatCannotBeFoundOrReached) {
    struct Case {
        const char* host;
        Outcome expected;
    };
    const Case cases[] = {
        {"", {false, 0, 0}},
        {"empty.test", {false, DirectQuillonInstance::kAddressNotAssigned, 0}},
    };
    for (const Case& c : cases) {
        const Outcome outcome = acquire("10.20.0.50", c.host);
        EXPECT_EQ(outcome.acquired, c.expected.acquired) << c.host;
        EXPECT_EQ(outcome.ezoCode, c.expected.ezoCode) << c.host;
        EXPECT_EQ(outcome.winError, c.expected.winError) << c.host;
    }
    const Outcome unrouted = acquire("10.20.0.50", "unrouted.test");
    EXPECT_FALSE(unrouted.acquired);
    EXPECT_EQ(unrouted.ezoCode, DirectQuillonInstance::kAddressNotAssigned);
    EXPECT_NE(unrouted.winError, 0u);
    EXPECT_EQ(addresses().find("10.20.0.50"), std::string::npos) << addresses();
}

TEST_F(DirectQuillonInstanceRoot, WithoutRootTheAddIsDenied) {
    const std::string outcome = testnet::asUnprivileged([] {
        const Outcome result = acquire("10.20.0.50");
        return std::to_string(result.acquired) + " " + std::to_string(result.ezoCode) + " " +
               std::to_string(result.winError);
    });
    EXPECT_EQ(outcome, "0 5030167 5");
    EXPECT_EQ(addresses().find("10.20.0.50"), std::string::npos) << addresses();
}

TEST_F(DirectQuillonInstanceRoot, AddressRemovedBehindItsBackIsReleasedAtOnce) {
    ASSERT_TRUE(acquire("10.20.0.50").acquired);
    ASSERT_TRUE(testnet::ip({"addr", "del", "10.20.0.50/30", "dev", "d0"}));
    EXPECT_TRUE(release("10.20.0.50"));
    EXPECT_FALSE(recorded("10.20.0.50"));
}

TEST_F(DirectQuillonInstanceRoot, RequestsAreLoggedAtInformationLevel) {
    std::vector<std::pair<unsigned, std::string>> lines;
    const unsigned level = Logger::getInstance()->getLevel();
    Logger::getInstance()->setLevel(LOG_LEVEL_INFO);
    Logger::getInstance()->addModule("captured", new CapturedLines(lines));
    acquire("10.20.0.50");
    release("10.20.0.50");
    Logger::getInstance()->addModule("captured", nullptr);
    Logger::getInstance()->setLevel(level);

    const auto logged = [&lines](const char* text) {
        for (const auto& [level, line] : lines) {
            if (level == LOG_LEVEL_INFO && line.find(text) != std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(logged("QN Acquire Request"));
    EXPECT_TRUE(logged("QN Release Request"));
}

} // namespace
