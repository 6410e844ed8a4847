// test-label: root
// A client that is not root gets its virtual address from the real quillon program, and loses it
// when it dies. The network is the test's own: d0, and v0 (one end of a veth pair) with
// 192.168.50.2/24 and the default route via 192.168.50.1, toward which the Access Point's public
// address 203.0.113.1 lies. The client part runs as nobody in a child process: a test Access Point
// of its own on loopback hands out 10.20.0.50, and the reverse tunnel asks the service to put it
// on the computer through the client library.
#include "base/net/HostAddressCache.h"
#include "base/objects/UserCommunication.h"
#include "fixtures/ap/TrustedTestAp.h"
#include "fixtures/network/TestHostNames.h"
#include "fixtures/network/TestNetwork.h"
#include "fixtures/privileged/ChildProcesses.h"
#include "fixtures/privileged/OutsideInterface.h"
#include "fixtures/privileged/QuillonProgram.h"
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "platform/net/Socket.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "qrtp/reversed/QRTPTunnelReversed.h"
#include "quillon/protocol/HelperProperty.h"
#include "sysint/QuillonInstance.h"
#include "testap/services/ApAddressService.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uid_t kClientUid = 65534; // nobody
constexpr gid_t kClientGid = 65534; // nogroup
constexpr const char* kClientGroup = "nogroup";
constexpr uint32_t kPoolAddress = 0x0A140032; // 10.20.0.50: derived mask /30, clear of every network
constexpr const char* kAddressText = "10.20.0.50";
constexpr int kWaitMs = 120000; // a bound only against a hang

bool addressShown() {
    return testnet::ipOutput({"-4", "-o", "addr", "show"})
               .find("v0    inet " + std::string(kAddressText) + "/30 ") != std::string::npos;
}

void setServiceValue(const char* name, const std::string& text) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, HELPER_QUILLON_KEY, &key), 0);
    ASSERT_EQ(platform::regSetStringValue(key, name, text), 0);
    platform::regCloseKey(key);
}

bool giveUpRoot() {
    return setgroups(0, nullptr) == 0 && setresgid(kClientGid, kClientGid, kClientGid) == 0 &&
           setresuid(kClientUid, kClientUid, kClientUid) == 0;
}

// What the client part makes; it stays until the process is killed.
struct ClientPart {
    std::unique_ptr<testap::TestPki> pki;
    std::unique_ptr<testap::ApAddressService> addresses;
    std::unique_ptr<testap::TestAccessPoint> ap;
    Reference<QRTPTunnelReversed> tunnel;
};

// Runs as nobody with a home of its own: "acquired <address>", or why not.
std::string acquireThroughTheService(ClientPart& part, const std::string& secretFile) {
    part.pki = makeTrustedTestPki();
    const testap::TestPki::Issued server = part.pki->issueServer("ap", {"localhost"}, {"127.0.0.1"});
    testap::ApAddressService::Settings pool;
    pool.firstAddress = kPoolAddress;
    part.addresses = std::make_unique<testap::ApAddressService>(pool);
    testap::TestAccessPoint::Config config;
    config.certificateChainFile = server.chainFile;
    config.keyFile = server.keyFile;
    config.services.push_back(part.addresses->factory());
    part.ap = std::make_unique<testap::TestAccessPoint>(config);
    part.ap->start();
    tunneltest::resolvedPort() = part.ap->port();
    HostAddressCache::setResolver(tunneltest::loopbackResolver);
    usercomm::UserCommunication::start();

    // The service's path, not the in-process one: this program is no administrator.
    QuillonInstance::Options options;
    options.client.secretFile = secretFile;
    options.serviceRunning = [] { return true; };
    options.readyWaitMs = kWaitMs;
    options.resolver = [](const std::string&, std::vector<uint32_t>& out) {
        out.push_back(testnames::ipv4("203.0.113.1"));
        return 0u;
    };
    const uint8_t digest[16] = {};
    part.tunnel =
        new QRTPTunnelReversed("localhost", part.ap->port(), digest, quillonInstanceFactory(options));
    if (!part.tunnel->start())
        return "the tunnel did not start";
    if (part.tunnel->acquireAddress(kWaitMs) != 0)
        return "no address";
    return "acquired " + platform::ipv4Text(part.tunnel->getAcquiredAddress());
}

[[noreturn]] void runClient(int report, const std::string& home, const std::string& secretFile) {
    ClientPart part;
    std::string outcome = "could not give up root";
    if (giveUpRoot()) {
        setenv("AMBREL_ROOT", home.c_str(), 1);
        try {
            outcome = acquireThroughTheService(part, secretFile);
        } catch (const std::exception& error) {
            outcome = error.what();
        }
    }
    outcome += "\n";
    (void)!write(report, outcome.data(), outcome.size());
    for (;;)
        pause();
}

class QuillonEndToEndRoot : public testnet::NamespaceTest {
protected:
    void SetUp() override {
        NamespaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(quillontest::addOutsideInterface(), "");

        const std::string root = std::getenv("AMBREL_ROOT");
        ASSERT_EQ(chmod(root.c_str(), 0711), 0); // the client passes through to its files
        // The secret as the product keeps it: root's, readable by the clients' group.
        secretFile = root + "/quillon.secret";
        std::ofstream(secretFile) << "QWERTYUIOPASDFGHJKLZ\n";
        ASSERT_EQ(chown(secretFile.c_str(), 0, kClientGid), 0);
        ASSERT_EQ(chmod(secretFile.c_str(), 0640), 0);
        home = root + "/client";
        std::filesystem::create_directories(home);
        ASSERT_EQ(chown(home.c_str(), kClientUid, kClientGid), 0);
        ASSERT_EQ(chmod(home.c_str(), 0700), 0);

        // The service serves this test program run by the clients' group, nothing else.
        setServiceValue("ClientProgram", platform::executablePath(platform::currentProcessId()));
        setServiceValue("ClientGroup", kClientGroup);
        setServiceValue("SecretFile", secretFile);
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(service.waitForNotice("READY=1"));
    }
    void TearDown() override {
        if (client > 0) {
            kill(client, SIGKILL);
            waitpid(client, nullptr, 0);
        }
    }

    // Starts the client part; what it reports, "" when nothing came in time.
    std::string startClient() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return "";
        client = fork();
        if (client == 0)
            runClient(ends[1], home, secretFile);
        close(ends[1]);
        std::string report;
        pollfd entry{ends[0], POLLIN, 0};
        char text[256];
        while (report.find('\n') == std::string::npos && poll(&entry, 1, kWaitMs) == 1) {
            const ssize_t got = read(ends[0], text, sizeof text);
            if (got <= 0)
                break;
            report.append(text, static_cast<size_t>(got));
        }
        close(ends[0]);
        return report;
    }

    QuillonProgram service;
    std::string secretFile;
    std::string home;
    pid_t client = 0;
};

TEST_F(QuillonEndToEndRoot, ANonRootClientGetsItsAddressThroughTheServiceAndLosesItWhenItDies) {
    ASSERT_EQ(startClient(), std::string("acquired ") + kAddressText + "\n");
    EXPECT_TRUE(addressShown()) << testnet::ipOutput({"-4", "-o", "addr", "show"});
    EXPECT_TRUE(helper_property_exists(HELPER_NETWORK_KEY, kAddressText));

    ASSERT_EQ(kill(client, SIGKILL), 0);
    ASSERT_EQ(waitpid(client, nullptr, 0), client);
    client = 0;
    EXPECT_TRUE(quillontest::eventually([] { return !addressShown(); }, kWaitMs))
        << testnet::ipOutput({"-4", "-o", "addr", "show"});
    EXPECT_TRUE(quillontest::eventually(
        [] { return !helper_property_exists(HELPER_NETWORK_KEY, kAddressText); }, kWaitMs));
}

} // namespace
