// test-label: root
// The request wrapper against the real service, run in-process in the test's own network
// namespace (lo, and d0 with 10.9.0.1/24) on its fixed port.
#include "sysint/QuillonInstance.h"

#include "platform/net/Socket.h"
#include "quillon/protocol/DnsSuffixEdit.h"

#include "quillon/support/AllowedCommands.h"
#include "quillon/support/QuillonTestService.h"

#include "fixtures/network/TestHostNames.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testnames::ipv4;

QuillonInstance::Options serviceOptions() {
    QuillonInstance::Options options;
    options.serviceRunning = [] { return true; };
    options.readyWaitMs = 60000;
    options.resolver = [](const std::string&, std::vector<uint32_t>& out) {
        out.push_back(ipv4("10.9.0.77"));
        return 0u;
    };
    return options;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

class QuillonServiceRoot : public QuillonNamespaceTest {
protected:
    void SetUp() override {
        QuillonNamespaceTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        resolver = std::string(std::getenv("AMBREL_ROOT")) + "/resolv.conf";
        std::ofstream(resolver) << "nameserver 10.9.0.53\n";
        // The service runs in this process and shares this setting, so the path must be in place
        // before it starts; suffix edits then go to the test's file.
        helper_dns_suffix_set_resolver(resolver);
        ASSERT_TRUE(startService());
    }
    void TearDown() override {
        QuillonNamespaceTest::TearDown();
        helper_dns_suffix_set_resolver("");
    }

    static std::string addresses() { return testnet::ipOutput({"-4", "-o", "addr", "show"}); }

    std::string resolver;
};

TEST_F(QuillonServiceRoot, AddressAndSuffixGoThroughTheService) {
    {
        QuillonInstance instance(serviceOptions());
        uint32_t ezoCode = 7;
        uint32_t winError = 7;
        ASSERT_TRUE(instance.acquire(30000, ipv4("10.20.0.50"), "ap.test", ezoCode, winError));
        EXPECT_NE(addresses().find("d0    inet 10.20.0.50/30 "), std::string::npos) << addresses();
        // Inside d0's network: refused with the service's code.
        EXPECT_FALSE(instance.acquire(30000, ipv4("10.9.0.50"), "ap.test", ezoCode, winError));
        EXPECT_EQ(ezoCode, 5030160u);
        ASSERT_TRUE(instance.addDnsSuffix(30000, "corp.test"));
        EXPECT_NE(readFile(resolver).find("search corp.test"), std::string::npos) << readFile(resolver);
    }
    {
        // A new connection can release what the earlier one acquired. Releasing the same address
        // twice fails here, whereas DirectQuillonInstance reports success when nothing is left.
        QuillonInstance instance(serviceOptions());
        EXPECT_TRUE(instance.release(30000, ipv4("10.20.0.50")));
        EXPECT_EQ(addresses().find("10.20.0.50"), std::string::npos) << addresses();
        // Nothing recorded any more.
        EXPECT_FALSE(instance.release(30000, ipv4("10.20.0.50")));
        EXPECT_TRUE(instance.removeDnsSuffix(30000, "corp.test"));
        EXPECT_EQ(readFile(resolver).find("corp.test"), std::string::npos) << readFile(resolver);
    }
}

TEST_F(QuillonServiceRoot, ReleaseAllUndoesWhatTheServiceRecorded) {
    {
        QuillonInstance instance(serviceOptions());
        uint32_t ezoCode = 0;
        uint32_t winError = 0;
        ASSERT_TRUE(instance.acquire(30000, ipv4("10.20.0.50"), "ap.test", ezoCode, winError));
        ASSERT_TRUE(instance.acquire(30000, ipv4("10.20.0.6"), "ap.test", ezoCode, winError));
        ASSERT_TRUE(instance.addDnsSuffix(30000, "corp.test"));
    }
    // This instance acquired nothing itself, so it can only learn what to undo from the records.
    QuillonInstance instance(serviceOptions());
    EXPECT_TRUE(instance.releaseall(0));
    EXPECT_EQ(addresses().find("10.20.0."), std::string::npos) << addresses();
    EXPECT_EQ(readFile(resolver).find("corp.test"), std::string::npos) << readFile(resolver);
}

TEST_F(QuillonServiceRoot, OnlyListedCommandsRunAndARefusalIsLoggedOnBothSides) {
    const std::string marker = std::string(std::getenv("AMBREL_ROOT")) + "/ran";
    // An entry is a whole command line: the same program with a different argument is refused
    // below.
    allowCommands({"/usr/bin/touch " + marker, "/usr/bin/true"});
    QuillonInstance instance(serviceOptions());
    EXPECT_FALSE(instance.execute(30000, "/usr/bin/touch " + marker + "-not-listed"));
    EXPECT_TRUE(log->contains("EXEC: COMMAND REFUSED"));
    EXPECT_TRUE(log->contains("The service did not run the command: "));
    // Sent without waiting: never answered, so nothing arrives that the client would not expect.
    EXPECT_TRUE(instance.execute(0, "/usr/bin/true"));
    // The file that touch creates proves that the command ran and was not merely accepted.
    EXPECT_TRUE(instance.execute(30000, "/usr/bin/touch " + marker));
    EXPECT_TRUE(instance.execute(30000, "/usr/bin/true"));
    std::ifstream ran(marker);
    EXPECT_TRUE(ran.good());
    // All four commands used one connection, so neither the refusal nor the unanswered request
    // made the client connect again.
    EXPECT_EQ(log->count("CLIENT: ACCEPTED NEW CONNECTION"), 1u);
}

} // namespace
