// test-label: root
#include "fixtures/process/ProgramOutput.h"
#include "quillon/console/HelperCounter.h"
#include "quillon/support/HeldConnections.h"
#include "quillon/support/QuillonTestClient.h"
#include "quillon/support/QuillonTestService.h"
#include "quillon/support/ServedClient.h"

#include <sys/socket.h>

#include <cstring>
#include <sstream>

namespace {

using quillontest::expectServed;

using quillontest::connectLoopback;
using quillontest::firstReply;
using quillontest::HeldConnections;

constexpr uint16_t kClientPort = 11325;
constexpr uint16_t kConsolePort = 11326;
constexpr uint32_t kNobodyUid = 65534;
const size_t kBannerSize =
    std::strlen("Connected to Tarnhollow Ambrel Quillon, Version 1.0.0.0, Build 355353\r\n");

// Everything the service sends until it closes the connection; closed is false when it did not
// close it within the read bound.
std::string readUntilClosed(int fd, bool* closed) {
    std::string text;
    char buffer[512];
    ssize_t got = 0;
    while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    *closed = got == 0 || errno == ECONNRESET;
    return text;
}

// The child's count connections to port, each with the first count bytes it got: "OOX|<text of
// the last one>".
std::string connectEach(uint16_t port, int count, size_t expected, std::vector<int>& held) {
    std::string report;
    std::string last;
    for (int index = 0; index < count; ++index) {
        held.push_back(connectLoopback(port, true));
        report += firstReply(held.back(), expected, &last);
    }
    return report + "|" + last.substr(0, last.find('\r'));
}

class HelperAdmissionRoot : public QuillonNamespaceTest {
protected:
    // An authenticated connection.
    static std::unique_ptr<QuillonTestClient> client() {
        return quillontest::authenticatedClient(kClientPort);
    }
};

TEST_F(HelperAdmissionRoot, IdleAndHalfSentConsoleConnectionsAreClosed) {
    quillon_settings().consoleIdleTimeoutMs = 200;
    ASSERT_TRUE(startService());
    for (const std::string sent : {"", "get cou"}) {
        const int fd = connectLoopback(kConsolePort, true);
        ASSERT_GE(fd, 0);
        (void)!send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
        bool closed = false;
        EXPECT_EQ(readUntilClosed(fd, &closed).size(), kBannerSize) << sent;
        EXPECT_TRUE(closed) << sent;
        close(fd);
    }
}

TEST_F(HelperAdmissionRoot, HalfSentRequestIsClosedAfterTheTimeOutAndAnIdleClientStays) {
    quillon_settings().frameTimeoutMs = 200;
    ASSERT_TRUE(startService());
    auto idle = client();
    const std::vector<uint8_t> request = QuillonTestClient::frame(0x40, QuillonTestClient::idBody(1));
    // Part of the header, and the header with part of the body.
    for (const size_t part : {size_t{2}, size_t{5}}) {
        auto half = client();
        ASSERT_TRUE(half->send(std::vector<uint8_t>(request.begin(), request.begin() + part)));
        EXPECT_TRUE(half->waitClosed()) << part;
    }
    EXPECT_EQ(helper_counter_get("client.timeout"), 2);
    expectServed(*idle, 3);
    // A frame that came in pieces within the time is served, and the next one has no deadline.
    ASSERT_TRUE(idle->send(std::vector<uint8_t>(request.begin(), request.begin() + 2)));
    ASSERT_TRUE(idle->send(std::vector<uint8_t>(request.begin() + 2, request.end())));
    EXPECT_EQ(idle->readFrame(), QuillonTestClient::refusedReply(1));
}

TEST_F(HelperAdmissionRoot, ConsoleCapRefusesTheExtraConnectionOfOneUidWhileAnotherIsServed) {
    quillon_settings().consolePerUid = 2;
    ASSERT_TRUE(startService());
    HeldConnections nobody(
        kNobodyUid, [](std::vector<int>& held) { return connectEach(kConsolePort, 3, kBannerSize, held); });
    EXPECT_EQ(nobody.report(), "OOX|>>too many connections");
    const int root = connectLoopback(kConsolePort, true);
    EXPECT_EQ(firstReply(root, kBannerSize), "O");
    const std::string command = "get loglevel\r\n";
    ASSERT_EQ(send(root, command.data(), command.size(), MSG_NOSIGNAL), static_cast<ssize_t>(command.size()));
    std::string answer;
    EXPECT_EQ(firstReply(root, 3, &answer), "O");
    EXPECT_EQ(answer, "5\r\n");
    close(root);
}

// The other users together fill the console's slots but root's share (one user's): root gets in,
// and the cap in all still holds for it.
TEST_F(HelperAdmissionRoot, ConsoleCapInAllKeepsRootsShareWhenOthersFillTheRest) {
    quillon_settings().consolePerUid = 4;
    quillon_settings().consoleTotal = 6;
    ASSERT_TRUE(startService());
    HeldConnections nobody(
        kNobodyUid, [](std::vector<int>& held) { return connectEach(kConsolePort, 4, kBannerSize, held); });
    EXPECT_EQ(nobody.report(), "OOXX|>>too many connections");
    std::vector<int> held;
    EXPECT_EQ(connectEach(kConsolePort, 5, kBannerSize, held), "OOOOX|>>too many connections");
    for (const int fd : held)
        close(fd);
}

TEST_F(HelperAdmissionRoot, ClientCapRefusesTheExtraConnectionOfOneUidWhileAnotherIsServed) {
    quillon_settings().checkPeers = false; // both users are clients here
    quillon_settings().clientPerUid = 2;
    ASSERT_TRUE(startService());
    HeldConnections nobody(kNobodyUid,
                           [](std::vector<int>& held) { return connectEach(kClientPort, 3, 47, held); });
    EXPECT_EQ(nobody.report().substr(0, 3), "OOX");
    auto root = client();
    expectServed(*root, 4);
    EXPECT_EQ(helper_counter_get("client.peer.busy"), 1);
}

} // namespace
