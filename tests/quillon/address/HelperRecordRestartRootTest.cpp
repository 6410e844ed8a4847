// test-label: root
// The installed service killed and started again, as its unit does after a crash, while a client
// that got an address and a suffix from it still runs: in a network namespace with v0 toward the
// Access Point (OutsideInterface.h) and a mount namespace whose /etc/resolv.conf the test may
// rewrite.
#include "quillon/server/HelperCommand.h"

#include "fixtures/network/EtcOverlay.h"
#include "fixtures/privileged/ChildProcesses.h"
#include "fixtures/privileged/OutsideInterface.h"
#include "platform/net/Socket.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceProcess.h"
#include "quillon/protocol/HelperMessageTypes.h"
#include "quillon/protocol/HelperProperty.h"
#include "quillon/support/InstalledQuillon.h"
#include "quillon/support/ServedClient.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kRestartAddress = "10.9.9.5";
constexpr const char* kRestartSuffix = "remote.test";

bool restartAddressOnV0() {
    return testnet::ipOutput({"-4", "-o", "addr", "show", "dev", "v0"}).find("inet 10.9.9.5/29 ") !=
           std::string::npos;
}

bool restartAddressRecorded() {
    return helper_property_exists(HELPER_NETWORK_KEY, kRestartAddress);
}

std::string resolverText() {
    std::stringstream text;
    text << std::ifstream("/etc/resolv.conf").rdbuf();
    return text.str();
}

bool suffixSearched() {
    return resolverText().find(std::string("search ") + kRestartSuffix) != std::string::npos;
}

uint32_t restartIpv4(const char* text) {
    uint32_t address = 0;
    EXPECT_TRUE(platform::parseIpv4(text, address)) << text;
    return address;
}

std::vector<uint8_t> frameOf(QRTPMessage& message) {
    return std::vector<uint8_t>(message.data(), message.data() + message.length());
}

// 'O' for a reply of success to the request of that id, 'X' for anything else.
char outcomeOf(QuillonTestClient& connection, uint32_t id) {
    const std::vector<uint8_t> frame = connection.readFrame();
    if (frame.size() != 11)
        return 'X';
    QRTPMessage reply(frame.data(), static_cast<uint32_t>(frame.size()));
    uint32_t repliedId = 0;
    uint32_t status = 1;
    reply.readInt32(&repliedId);
    reply.readInt32(&status);
    return repliedId == id && status == 0 ? 'O' : 'X';
}

class HelperRecordRestartRoot : public InstalledQuillonTest {
protected:
    void SetUp() override {
        InstalledQuillonTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(testnet::overlayEtc(root + "/etc-overlay"), "");
        std::ofstream("/etc/resolv.conf", std::ios::trunc) << "nameserver 127.0.0.1\n";
        ASSERT_EQ(quillontest::addOutsideInterface(), "");
        platform::ServiceStatus status;
        installAndStart(status);
    }
    void TearDown() override {
        if (clientProcess > 0) {
            kill(clientProcess, SIGKILL);
            waitpid(clientProcess, nullptr, 0);
        }
        InstalledQuillonTest::TearDown();
    }

    // A client process that gets the address and the suffix on a connection that it alone holds,
    // and then runs until it is killed; what its two requests came to ("OO" both granted).
    std::string startClient() {
        std::unique_ptr<QuillonTestClient> connection = quillontest::authenticatedClient(11325);
        QRTPMessage acquire(HELPER_MSG_ACQUIRE_IP);
        acquire.writeInt32(1).writeInt32(restartIpv4("203.0.113.1")).writeInt32(restartIpv4(kRestartAddress));
        QRTPMessage suffix(HELPER_MSG_ADD_DNS_SUFFIX);
        suffix.writeInt32(2).writeString(kRestartSuffix);
        const std::vector<uint8_t> suffixFrame = frameOf(suffix);
        int go[2];
        int report[2];
        if (pipe(go) != 0 || pipe(report) != 0)
            return "no pipe";
        clientProcess = fork();
        if (clientProcess == 0) {
            char byte = 0;
            if (read(go[0], &byte, 1) == 1) {
                // The request names the process that asks.
                acquire.writeInt32(static_cast<uint32_t>(getpid()));
                char outcome[2] = {'X', 'X'};
                if (connection->send(frameOf(acquire)))
                    outcome[0] = outcomeOf(*connection, 1);
                if (connection->send(suffixFrame))
                    outcome[1] = outcomeOf(*connection, 2);
                if (write(report[1], outcome, sizeof outcome) != sizeof outcome)
                    _exit(1);
            }
            pause();
            _exit(0);
        }
        connection.reset();
        close(go[0]);
        close(report[1]);
        std::string outcome(2, '-');
        if (write(go[1], "g", 1) != 1 || read(report[0], outcome.data(), outcome.size()) != 2)
            outcome = "no report";
        close(go[1]);
        close(report[0]);
        return outcome;
    }

    void killService() {
        const int service = serviceStatus().processId;
        ASSERT_GT(service, 0);
        ASSERT_EQ(kill(service, SIGKILL), 0);
        ASSERT_TRUE(platform::waitForProcessEnd(service, 60000));
    }

    pid_t clientProcess = 0;
};

TEST_F(HelperRecordRestartRoot, ClientThatStillRunsKeepsItsAddressAndSuffixUntilItEnds) {
    ASSERT_EQ(startClient(), "OO") << watch->text();
    ASSERT_TRUE(restartAddressOnV0());
    ASSERT_TRUE(suffixSearched()) << resolverText();

    killService();
    ASSERT_TRUE(startInstalled()) << watch->text();
    EXPECT_TRUE(restartAddressOnV0()) << watch->text();
    EXPECT_TRUE(restartAddressRecorded());
    EXPECT_TRUE(suffixSearched()) << resolverText();

    // Still the client's: nobody else takes them away.
    std::unique_ptr<QuillonTestClient> other = quillontest::authenticatedClient(11325);
    QRTPMessage release(HELPER_MSG_RELEASE_IP);
    release.writeInt32(3).writeInt32(restartIpv4(kRestartAddress));
    ASSERT_TRUE(other->send(frameOf(release)));
    EXPECT_EQ(outcomeOf(*other, 3), 'X');
    QRTPMessage removal(HELPER_MSG_REMOVE_DNS_SUFFIX);
    removal.writeInt32(4).writeString(kRestartSuffix);
    ASSERT_TRUE(other->send(frameOf(removal)));
    EXPECT_EQ(outcomeOf(*other, 4), 'X');
    EXPECT_TRUE(restartAddressOnV0());
    EXPECT_TRUE(suffixSearched()) << resolverText();

    // Watched again: they go with the client.
    kill(clientProcess, SIGKILL);
    waitpid(clientProcess, nullptr, 0);
    clientProcess = 0;
    EXPECT_TRUE(quillontest::eventually([] {
        return !restartAddressOnV0() && !restartAddressRecorded() && !suffixSearched();
    })) << resolverText()
        << watch->text();
}

} // namespace
