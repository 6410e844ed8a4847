// test-label: net
#include "platform/net/Datagram.h"

#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <numeric>
#include <vector>

namespace {

// A UDP socket bound to 127.0.0.1 on a free port.
struct BoundUdp {
    BoundUdp() {
        uint32_t error = 0;
        fd = platform::createUdpSocket(error);
        EXPECT_EQ(error, 0u);
        EXPECT_NE(fd, platform::kInvalidSocket);
        // Port 0 lets the kernel choose a free port, which localAddress then reads back into
        // endpoint for the tests to send to or compare with.
        platform::Ipv4Endpoint local{0, 0};
        platform::parseIpv4("127.0.0.1", local.address);
        EXPECT_EQ(platform::bindSocket(fd, local), 0u);
        EXPECT_EQ(platform::localAddress(fd, endpoint), 0u);
    }
    // The struct owns its descriptor, so a copied instance would close the same number twice; keep
    // instances as plain locals.
    ~BoundUdp() { platform::closeSocket(fd); }
    int fd = platform::kInvalidSocket;
    platform::Ipv4Endpoint endpoint;
};

// Bytes count up from 7 and wrap after 255, so pattern(3) is 7, 8, 9 and the byte at index 249 is
// 0. Neighbouring bytes differ, which makes shifted content show up in the comparison.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), uint8_t{7});
    return bytes;
}

TEST(Datagram, ReportsFullLengthAndTruncation) {
    struct Case {
        size_t sent;
        size_t capacity;
        bool truncated;
    };
    // Sizes 99, 100 and 101 straddle the capacity of 100, since a datagram that exactly fills the
    // buffer must not count as truncated. Zero is included because an empty datagram is a valid
    // message, reported as length 0 with no error.
    const Case cases[] = {{0, 100, false},  {99, 100, false},     {100, 100, false},
                          {101, 100, true}, {9000, 16392, false}, {16500, 16392, true}};
    BoundUdp sender;
    BoundUdp receiver;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sent " << c.sent << " into " << c.capacity);
        const std::vector<uint8_t> data = pattern(c.sent);
        // Starts non-zero so that the later check for 0 proves a successful send writes the error.
        uint32_t error = 1;
        ASSERT_EQ(platform::sendDatagram(sender.fd, data.data(), data.size(), receiver.endpoint, error),
                  static_cast<int>(c.sent));
        EXPECT_EQ(error, 0u);

        // Guard bytes after the capacity show nothing is written past it.
        std::vector<uint8_t> buffer(c.capacity + 16, 0xEE);
        platform::Ipv4Endpoint from;
        // Starts as the opposite of the expected value, so a receive that leaves the flag
        // unwritten fails the check.
        bool truncated = !c.truncated;
        const int length =
            platform::receiveDatagram(receiver.fd, buffer.data(), c.capacity, from, truncated, error);
        // The length returned is that of the datagram, not of the part stored: 101 bytes into a
        // capacity of 100 must give 101.
        EXPECT_EQ(length, static_cast<int>(c.sent));
        EXPECT_EQ(truncated, c.truncated);
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(from.address, sender.endpoint.address);
        EXPECT_EQ(from.port, sender.endpoint.port);
        // Only the part that fits can be compared: for 16500 bytes sent into 16392, the first
        // 16392.
        const size_t stored = std::min(c.sent, c.capacity);
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<long>(stored), buffer.begin()));
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<long>(c.capacity), buffer.end(),
                                [](uint8_t b) { return b == 0xEE; }));
    }
}

TEST(Datagram, NonBlockingReceiveWithNothingQueuedWouldBlock) {
    BoundUdp receiver;
    // Nothing is ever sent to this socket, so a blocking receive would never return.
    ASSERT_EQ(platform::setNonBlocking(receiver.fd, true), 0u);
    uint8_t buffer[16];
    platform::Ipv4Endpoint from;
    bool truncated = true;
    uint32_t error = 0;
    EXPECT_EQ(platform::receiveDatagram(receiver.fd, buffer, sizeof buffer, from, truncated, error), -1);
    // 10035 is Winsock's WSAEWOULDBLOCK, expected here instead of the system's own errno value.
    EXPECT_EQ(error, 10035u);
}

TEST(Datagram, ErrorsAreWindowsNumbers) {
    uint8_t byte = 1;
    // Address and port are both in network byte order. Nobody has to listen there, because the
    // send fails on the descriptor first.
    platform::Ipv4Endpoint to{htonl(INADDR_LOOPBACK), htons(9)};
    uint32_t error = 0;
    EXPECT_EQ(platform::sendDatagram(-1, &byte, 1, to, error), -1);
    EXPECT_EQ(error, 10038u); // not a socket
    platform::Ipv4Endpoint from;
    bool truncated = false;
    // Cleared so that the 10038 left by the send cannot satisfy the check on the receive.
    error = 0;
    EXPECT_EQ(platform::receiveDatagram(-1, &byte, 1, from, truncated, error), -1);
    EXPECT_EQ(error, 10038u);
}

} // namespace
