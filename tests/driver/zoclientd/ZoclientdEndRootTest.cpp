// test-label: root
// A relayed connection learns its end however the pieces around it end: the daemon killed, or the
// controller gone before or after the tunnel's side. What the relay still held for the application
// and its end must reach it, or it waits for ever on a connection nothing will ever end. Only an
// end the tunnel's side sent in order reaches it as an end of stream; any other is a reset, so that
// a download without a length of its own never looks complete when it was cut.
#include "fixtures/driver/control/ScriptedPolicyController.h"
#include "fixtures/driver/zoclientd/RedirectionState.h"
#include "fixtures/driver/zoclientd/RelayPeers.h"
#include "fixtures/driver/zoclientd/ZoclientdTest.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace drivertest {
namespace {

constexpr gid_t END_CONTROLLER_GROUP = 4247;
constexpr uid_t END_NOBODY = 65534;
constexpr uint32_t END_REMOTE_ADDRESS = 0x0A140107; // 10.20.1.7, a local address of the namespace
constexpr uint16_t END_TUNNELED_PORT = 80;
// The application's patience: far beyond what an end takes to arrive, short of the test's bound.
constexpr int END_APPLICATION_WAIT_MS = 25000;
// Bytes the application reads, or the tunnel's side, before the test ends something.
constexpr size_t END_FLOWING = 1u << 20;
// What the application uploads when it ends its side itself.
constexpr size_t END_UPLOAD = 8u << 20;

enum class Ending { DaemonKilled, ControllerThenTunnel, TunnelThenController };
// How the application's read ends: the child's exit code.
enum class Seen { EndOfStream = 0, Failed = 1, Reset = 2, WaitedOut = 3 };

// The tunnel's side ends in order (a shutdown sends its end whatever the linger) unless the daemon
// is killed, an end the tunnel never sent.
Seen expectedOf(Ending ending) {
    return ending == Ending::DaemonKilled ? Seen::Reset : Seen::EndOfStream;
}

const char* nameOf(Ending ending) {
    switch (ending) {
    case Ending::DaemonKilled:
        return "DaemonKilled";
    case Ending::ControllerThenTunnel:
        return "ControllerThenTunnel";
    case Ending::TunnelThenController:
        return "TunnelThenController";
    }
    return "";
}

// The daemon relaying to a tunnel's listener that the test holds.
class RelayEndBed : public ZoclientdTest {
protected:
    RelayEndBed()
        : ZoclientdTest(END_CONTROLLER_GROUP), controller([this](const PolicyInfo&) {
              PolicyInfo answer;
              answer.decision = POLICY_DECISION_ACCEPT;
              answer.remoteRewriteAddress = 0x7F000001;
              answer.remoteRewritePort = localPortOf(tunnel);
              return std::optional<PolicyInfo>(answer);
          }) {}

    void SetUp() override {
        ZoclientdTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        tunnel = remoteAddressAndTunnel();
        ASSERT_GE(tunnel, 0);
        ASSERT_EQ(controller.start(), 0u);
        ASSERT_TRUE(holdsWithin(zoclientTablePresent, std::chrono::seconds(20)));
    }
    void TearDown() override {
        controller.stop();
        if (tunnel >= 0)
            close(tunnel);
        if (daemon.pid > 0) {
            EXPECT_EQ(daemon.stop(SIGTERM), 0) << "the daemon's exit status";
        }
    }

    ScriptedPolicyController controller;
    int tunnel = -1;
};

class ZoclientdEnd : public RelayEndBed, public testing::WithParamInterface<Ending> {};

INSTANTIATE_TEST_SUITE_P(Endings, ZoclientdEnd,
                         testing::Values(Ending::DaemonKilled, Ending::ControllerThenTunnel,
                                         Ending::TunnelThenController),
                         [](const testing::TestParamInfo<Ending>& info) { return nameOf(info.param); });

TEST_P(ZoclientdEnd, TheApplicationsConnectionEndsMidDownload) {
    // The child reads until the end or a reset, telling the test once the download flows.
    int flowing[2];
    ASSERT_EQ(pipe(flowing), 0);
    const pid_t child = forkAs(END_NOBODY, END_NOBODY, [&flowing] {
        close(flowing[0]);
        const int fd = connectTo(END_REMOTE_ADDRESS, END_TUNNELED_PORT, END_APPLICATION_WAIT_MS);
        uint8_t byte = 'a';
        if (fd < 0 || send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
            return 1;
        uint8_t piece[65536];
        size_t total = 0;
        for (;;) {
            const ssize_t count = recv(fd, piece, sizeof piece, 0);
            if (count == 0)
                return static_cast<int>(Seen::EndOfStream);
            if (count < 0)
                return static_cast<int>(errno == ECONNRESET ? Seen::Reset : Seen::WaitedOut);
            total += static_cast<size_t>(count);
            if (total >= END_FLOWING && total - static_cast<size_t>(count) < END_FLOWING &&
                write(flowing[1], &byte, 1) != 1)
                return 1;
        }
    });
    close(flowing[1]);
    const int connection = acceptWithin(tunnel);
    ASSERT_GE(connection, 0);
    uint8_t header[19] = {};
    uint8_t byte = 0;
    ASSERT_TRUE(readExactly(connection, header, sizeof header));
    ASSERT_TRUE(readExactly(connection, &byte, 1));
    // The tunnel's side sends until its peer goes or the test ends it.
    std::thread download([connection] {
        const std::vector<uint8_t> piece(1u << 16, 'd');
        for (int index = 0; index < 4096; ++index)
            if (!sendAll(connection, piece.data(), piece.size()))
                return;
    });
    ASSERT_EQ(read(flowing[0], &byte, 1), 1) << "the download did not flow";
    close(flowing[0]);
    switch (GetParam()) {
    case Ending::DaemonKilled:
        ASSERT_NE(daemon.stop(SIGKILL), -1);
        break;
    case Ending::ControllerThenTunnel:
        controller.stop();
        ASSERT_TRUE(holdsWithin([] { return !zoclientTablePresent(); }, std::chrono::seconds(20)));
        shutdown(connection, SHUT_RDWR);
        break;
    case Ending::TunnelThenController: {
        const linger abortive{1, 0};
        setsockopt(connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        shutdown(connection, SHUT_RDWR);
        controller.stop();
        break;
    }
    }
    EXPECT_EQ(exitCodeOf(child, END_APPLICATION_WAIT_MS + RELAY_WAIT_MS),
              static_cast<int>(expectedOf(GetParam())))
        << "0: end of stream, 2: reset, 3: the application was left waiting";
    shutdown(connection, SHUT_RDWR);
    download.join();
    close(connection);
}

struct UploadEnd {
    const char* name;
    bool daemonKilled; // else the application ends its side after END_UPLOAD bytes
    Seen expected;     // by the tunnel's side
};

class ZoclientdUploadEnd : public RelayEndBed, public testing::WithParamInterface<UploadEnd> {};

INSTANTIATE_TEST_SUITE_P(Endings, ZoclientdUploadEnd,
                         testing::Values(UploadEnd{"DaemonKilled", true, Seen::Reset},
                                         UploadEnd{"ApplicationFinished", false, Seen::EndOfStream}),
                         [](const testing::TestParamInfo<UploadEnd>& info) { return info.param.name; });

// The mirror of the download: only the application's own end reaches the tunnel's side as an end of
// stream, after every byte.
TEST_P(ZoclientdUploadEnd, TheTunnelsConnectionEndsMidUpload) {
    const bool killed = GetParam().daemonKilled;
    // The child sends until its connection fails, or END_UPLOAD bytes and its end, then waits for
    // the tunnel's.
    const pid_t child = forkAs(END_NOBODY, END_NOBODY, [killed] {
        const int fd = connectTo(END_REMOTE_ADDRESS, END_TUNNELED_PORT, END_APPLICATION_WAIT_MS);
        if (fd < 0)
            return 1;
        const std::vector<uint8_t> piece(1u << 16, 'u');
        for (size_t sent = 0; killed || sent < END_UPLOAD; sent += piece.size())
            if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size()))
                return killed ? 0 : 1;
        uint8_t byte = 0;
        return shutdown(fd, SHUT_WR) == 0 && recv(fd, &byte, 1, 0) == 0 ? 0 : 1;
    });
    const int connection = acceptWithin(tunnel);
    ASSERT_GE(connection, 0);
    uint8_t header[19] = {};
    ASSERT_TRUE(readExactly(connection, header, sizeof header));
    const timeval patience{END_APPLICATION_WAIT_MS / 1000, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::vector<uint8_t> piece(1u << 16);
    size_t total = 0;
    Seen seen = Seen::WaitedOut;
    for (;;) {
        const ssize_t count = recv(connection, piece.data(), piece.size(), 0);
        if (count <= 0) {
            seen = count == 0 ? Seen::EndOfStream : errno == ECONNRESET ? Seen::Reset : Seen::WaitedOut;
            break;
        }
        total += static_cast<size_t>(count);
        if (killed && total >= END_FLOWING && total - static_cast<size_t>(count) < END_FLOWING) {
            ASSERT_NE(daemon.stop(SIGKILL), -1);
        }
    }
    close(connection);
    EXPECT_EQ(seen, GetParam().expected) << "after " << total << " bytes";
    if (!killed) {
        EXPECT_EQ(total, END_UPLOAD);
    }
    EXPECT_EQ(exitCodeOf(child, END_APPLICATION_WAIT_MS + RELAY_WAIT_MS), 0);
}

} // namespace
} // namespace drivertest
