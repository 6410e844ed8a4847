// test-label: peer
// How a download through the program's own tunnel listener ends for the program that reads it:
// testap relays the demo's resource to a server sending a known pattern, and the program ends
// mid-download (killed, or at the end of the session) or the server finishes. Only the server's
// own end reaches the reader as an end of stream, after every byte; any other is a reset, so that
// a download without a length of its own never looks complete when it was cut.
#include "app/program/AmbrelProcess.h"
#include "app/program/DemoTestBed.h"
#include "fixtures/servers/PatternDownloadServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace programtest;

// Far more than the reader's socket holds while it pauses, so the program ends mid-download.
constexpr size_t kDownloadBytes = 32u << 20;
// Read before the program is ended.
constexpr size_t kFlowingBytes = 1u << 20;

// How reading stopped; Open: the bytes asked for arrived.
enum class Outcome { Open, EndOfStream, Reset, TimedOut, WrongByte };

struct DownloadEnd {
    const char* name;
    int signal; // ends the program mid-download; 0: the server finishes
    Outcome expected;
};

class AmbrelDownloadEnd : public DemoTestBed, public testing::WithParamInterface<DownloadEnd> {
protected:
    uint16_t resourcePort() const override { return server.port(); }

    // Reads until `until` bytes were read in all, checking each, or until the end.
    static Outcome readUpTo(int fd, size_t until, size_t& total) {
        std::vector<uint8_t> piece(65536);
        while (total < until) {
            const ssize_t count = recv(fd, piece.data(), piece.size(), 0);
            if (count == 0)
                return Outcome::EndOfStream;
            if (count < 0)
                return errno == ECONNRESET ? Outcome::Reset : Outcome::TimedOut;
            for (ssize_t i = 0; i < count; ++i)
                if (piece[static_cast<size_t>(i)] !=
                    PatternDownloadServer::patternByte(total + static_cast<size_t>(i)))
                    return Outcome::WrongByte;
            total += static_cast<size_t>(count);
        }
        return Outcome::Open;
    }

    PatternDownloadServer server{kDownloadBytes};
};

int connectToTunnel(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval patience{static_cast<time_t>(kPatience.count() / 1000), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_P(AmbrelDownloadEnd, OnlyTheServersOwnEndReachesTheReaderAsAnEndOfStream) {
    std::unique_ptr<AmbrelProcess> program = loaded();
    const int fd = connectToTunnel(tunnelPort);
    ASSERT_GE(fd, 0) << program->log();
    size_t total = 0;
    ASSERT_EQ(readUpTo(fd, kFlowingBytes, total), Outcome::Open) << "the download did not flow";

    if (GetParam().signal != 0)
        program->signal(GetParam().signal);
    const Outcome seen = readUpTo(fd, kDownloadBytes + 1, total);
    close(fd);

    EXPECT_EQ(seen, GetParam().expected) << "after " << total << " bytes\n" << program->log();
    if (GetParam().expected == Outcome::EndOfStream)
        EXPECT_EQ(total, kDownloadBytes);
    else
        EXPECT_LT(total, kDownloadBytes);
    if (GetParam().signal == 0) {
        EXPECT_EQ(endSession(*program), 0) << program->log();
        return;
    }
    const int code = program->exitCode(Ambrel::kShutDownBoundMs + 10000);
    if (GetParam().signal == SIGTERM) {
        EXPECT_EQ(code, 0) << program->log();
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, AmbrelDownloadEnd,
                         testing::Values(DownloadEnd{"Killed", SIGKILL, Outcome::Reset},
                                         DownloadEnd{"SessionEnded", SIGTERM, Outcome::Reset},
                                         DownloadEnd{"ServerFinished", 0, Outcome::EndOfStream}),
                         [](const testing::TestParamInfo<DownloadEnd>& info) { return info.param.name; });

} // namespace
