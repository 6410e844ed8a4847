// test-label: net
// The channel engine under an Access Point that writes every byte as a TLS record of its own:
// the work per record stays small and every channel is served while the others are.
#include "base/objects/Reference.h"
#include "fixtures/ap/RelayingTestAp.h"
#include "fixtures/servers/PatternDownloadServer.h"
#include "platform/net/Socket.h"
#include "qrtp/tcp/QRTPTunnelTCP.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace {

constexpr int kFlows = 32;
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer makes every record many times dearer; fewer bytes still show a starved flow.
constexpr size_t kBytesPerFlow = 16 * 1024;
#else
constexpr size_t kBytesPerFlow = 128 * 1024;
#endif
// A deadline for the test to fail on: the transfer takes about a minute on a heavily loaded machine
// with sanitizers, and over three when each record costs the whole read-ahead buffer. The speed
// itself is the benchmark's.
constexpr auto kDeadline = std::chrono::seconds(240);

struct Flow {
    int socket = platform::kInvalidSocket;
    size_t received = 0;
    bool ended = false;
    bool corrupt = false;
};

int connectTo(uint16_t port) {
    uint32_t error = 0;
    const int socket = platform::createTcpSocket(error);
    platform::Ipv4Endpoint peer{};
    platform::parseIpv4("127.0.0.1", peer.address);
    peer.port = htons(port);
    if (socket == platform::kInvalidSocket || platform::connectWithTimeout(socket, peer, 10000) != 0) {
        platform::closeSocket(socket);
        return platform::kInvalidSocket;
    }
    return socket;
}

// Reads what has come on the flow and checks it against the pattern.
void readFlow(Flow& flow) {
    uint8_t buffer[16384];
    const ssize_t got = ::recv(flow.socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) {
        flow.ended = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        return;
    }
    for (ssize_t i = 0; i < got; ++i)
        flow.corrupt = flow.corrupt || buffer[i] != PatternDownloadServer::patternByte(flow.received + i);
    flow.received += static_cast<size_t>(got);
}

// Reads every flow until each has ended or the deadline has passed.
void readAll(std::vector<Flow>& flows) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
        std::vector<pollfd> entries;
        std::vector<Flow*> open;
        for (Flow& flow : flows)
            if (!flow.ended) {
                entries.push_back({flow.socket, POLLIN, 0});
                open.push_back(&flow);
            }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (entries.empty() || left.count() <= 0)
            return;
        if (::poll(entries.data(), entries.size(), static_cast<int>(left.count())) < 0 && errno != EINTR)
            return;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].revents != 0)
                readFlow(*open[i]);
    }
}

class TinyRecords : public RelayingTestApTest {
protected:
    TinyRecords() { apRecordBytes = 1; }
};

TEST_F(TinyRecords, EveryDownloadCompletesWhenEachByteIsATlsRecordOfItsOwn) {
    PatternDownloadServer downloads(kBytesPerFlow);
    table->addLines("tcp files.example 80 127.0.0.1:" + std::to_string(downloads.port()));
    uint32_t loopback = 0;
    platform::parseIpv4("127.0.0.1", loopback);
    Reference<QRTPTunnelTCP> tunnel(
        new QRTPTunnelTCP("ap.example", ap->port(), "files.example", 80, loopback, 0));
    ASSERT_TRUE(tunnel->start());

    std::vector<Flow> flows(kFlows);
    for (Flow& flow : flows) {
        flow.socket = connectTo(tunnel->getLocalPort());
        ASSERT_NE(flow.socket, platform::kInvalidSocket);
    }
    readAll(flows);

    int complete = 0;
    int empty = 0;
    for (const Flow& flow : flows) {
        EXPECT_FALSE(flow.corrupt);
        complete += flow.ended && flow.received == kBytesPerFlow ? 1 : 0;
        empty += flow.received == 0 ? 1 : 0;
        platform::closeSocket(flow.socket);
    }
    EXPECT_EQ(complete, kFlows) << empty << " flows received nothing";
    tunnel->stop();
    tunnel->join();
}

} // namespace
