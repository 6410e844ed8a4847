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
        for (const int fd : {commands[1], reports[0]}) {
            if (fd >= 0)
                close(fd);
        }
        InstalledQuillonTest::TearDown();
    }

    // A client process of the test, which runs until it is killed. Told 'a', it gets the address
    // and the suffix on a connection that it alone holds; told 'r', it gives both back on a new
    // connection of its own. Each command comes back as what its two requests came to: "OO" both
    // granted.
    void startClient() {
        std::unique_ptr<QuillonTestClient> connection = quillontest::authenticatedClient(11325);
        ASSERT_EQ(pipe(commands), 0);
        ASSERT_EQ(pipe(reports), 0);
        clientProcess = fork();
        if (clientProcess == 0) {
            close(commands[1]);
            close(reports[0]);
            for (char command = 0; read(commands[0], &command, 1) == 1;) {
                const std::string outcome = command == 'a'
                                                ? acquireBoth(*connection)
                                                : releaseBoth(*quillontest::authenticatedClient(11325));
                if (write(reports[1], outcome.data(), outcome.size()) != 2)
                    break;
            }
            pause();
            _exit(0);
        }
        connection.reset();
        close(commands[0]);
        close(reports[1]);
    }
    std::string tellClient(char command) {
        std::string outcome(2, '-');
        if (write(commands[1], &command, 1) != 1 || read(reports[0], outcome.data(), outcome.size()) != 2)
            return "no report";
        return outcome;
    }
    static std::string acquireBoth(QuillonTestClient& connection) {
        QRTPMessage acquire(HELPER_MSG_ACQUIRE_IP);
        acquire.writeInt32(1).writeInt32(restartIpv4("203.0.113.1")).writeInt32(restartIpv4(kRestartAddress));
        // The request names the process that asks.
        acquire.writeInt32(static_cast<uint32_t>(getpid()));
        QRTPMessage suffix(HELPER_MSG_ADD_DNS_SUFFIX);
        suffix.writeInt32(2).writeString(kRestartSuffix);
        return std::string{askOnce(connection, acquire, 1), askOnce(connection, suffix, 2)};
    }
    static std::string releaseBoth(QuillonTestClient& connection) {
        QRTPMessage release(HELPER_MSG_RELEASE_IP);
        release.writeInt32(3).writeInt32(restartIpv4(kRestartAddress));
        QRTPMessage removal(HELPER_MSG_REMOVE_DNS_SUFFIX);
        removal.writeInt32(4).writeString(kRestartSuffix);
        return std::string{askOnce(connection, release, 3), askOnce(connection, removal, 4)};
    }
    static char askOnce(QuillonTestClient& connection, QRTPMessage& request, uint32_t id) {
        return connection.send(frameOf(request)) ? outcomeOf(connection, id) : 'X';
    }

    void killService() {
        const int service = serviceStatus().processId;
        ASSERT_GT(service, 0);
        ASSERT_EQ(kill(service, SIGKILL), 0);
        ASSERT_TRUE(platform::waitForProcessEnd(service, 60000));
    }

    pid_t clientProcess = 0;
    int commands[2] = {-1, -1};
    int reports[2] = {-1, -1};
};

// How the session ends once the service was started again: the client gives both back, or its
// process dies.
class HelperRecordRestartEnd : public HelperRecordRestartRoot, public ::testing::WithParamInterface<bool> {};

TEST_P(HelperRecordRestartEnd, ClientThatStillRunsKeepsItsAddressAndSuffixUntilItsSessionEnds) {
    startClient();
    ASSERT_EQ(tellClient('a'), "OO") << watch->text();
    ASSERT_TRUE(restartAddressOnV0());
    ASSERT_TRUE(suffixSearched()) << resolverText();

    killService();
    ASSERT_TRUE(startInstalled()) << watch->text();
    EXPECT_TRUE(restartAddressOnV0()) << watch->text();
    EXPECT_TRUE(restartAddressRecorded());
    EXPECT_TRUE(suffixSearched()) << resolverText();

    // Still the client's: nobody else takes them away.
    EXPECT_EQ(releaseBoth(*quillontest::authenticatedClient(11325)), "XX");
    EXPECT_TRUE(restartAddressOnV0());
    EXPECT_TRUE(suffixSearched()) << resolverText();

    if (GetParam()) {
        EXPECT_EQ(tellClient('r'), "OO") << watch->text();
    } else {
        // Watched again: they go with the client.
        kill(clientProcess, SIGKILL);
        waitpid(clientProcess, nullptr, 0);
        clientProcess = 0;
    }
    EXPECT_TRUE(quillontest::eventually([] {
        return !restartAddressOnV0() && !restartAddressRecorded() && !suffixSearched();
    })) << resolverText()
        << watch->text();
}

INSTANTIATE_TEST_SUITE_P(Ends, HelperRecordRestartEnd, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ByItsRequests" : "ByItsDeath");
                         });

} // namespace
