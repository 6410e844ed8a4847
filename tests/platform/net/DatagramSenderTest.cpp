// test-label: net
// The kernel names the socket a loopback datagram came from, whether that socket was bound by
// hand, bound by its first send, or is gone.
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// Checks that the sender's address on a received loopback datagram leads back to the socket that
// sent it. The fixture binds a receiver and leaves the sender unbound; a test may bind it, sends
// one byte and looks up the address the kernel reported, and the inode found is compared with that
// of the sender's own descriptor. The last test does without the fixture: it puts several sockets
// on one port and checks which of them are listed as possible senders.
uint64_t inodeOf(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 ? status.st_ino : 0;
}

platform::Ipv4Endpoint loopbackSender(uint16_t port) {
    platform::Ipv4Endpoint endpoint;
    platform::parseIpv4("127.0.0.1", endpoint.address);
    // The endpoint holds its port in network byte order. Port 0 stays 0 and lets the kernel choose
    // a free one when binding.
    endpoint.port = platform::portToNetwork(port);
    return endpoint;
}

class DatagramSender : public testing::Test {
protected:
    void SetUp() override {
        uint32_t error = 0;
        receiver = platform::createUdpSocket(error);
        sender = platform::createUdpSocket(error);
        ASSERT_NE(receiver, platform::kInvalidSocket);
        ASSERT_NE(sender, platform::kInvalidSocket);
        ASSERT_EQ(platform::bindSocket(receiver, loopbackSender(0)), 0u);
        // The receiver was bound to port 0, so the port it really got has to be read back before
        // anything can be sent to it.
        ASSERT_EQ(platform::localAddress(receiver, receiverEnd), 0u);
    }
    void TearDown() override {
        platform::closeSocket(receiver);
        platform::closeSocket(sender);
    }

    // Sends one byte to the receiver and returns where the kernel says it came from.
    platform::Ipv4Endpoint sendOne() {
        uint32_t error = 0;
        const uint8_t byte = 1;
        // A non-fatal check, since this function returns a value; the same goes for the receive
        // below.
        EXPECT_EQ(platform::sendDatagram(sender, &byte, 1, receiverEnd, error), 1);
        uint8_t buffer[4];
        platform::Ipv4Endpoint from;
        bool truncated = false;
        EXPECT_EQ(platform::receiveDatagram(receiver, buffer, sizeof buffer, from, truncated, error), 1);
        return from;
    }

    int receiver = platform::kInvalidSocket;
    int sender = platform::kInvalidSocket;
    platform::Ipv4Endpoint receiverEnd;
};

TEST_F(DatagramSender, SocketBoundByItsFirstSendIsFound) {
    const platform::Ipv4Endpoint from = sendOne();
    platform::SocketPeer peer;
    ASSERT_TRUE(platform::loopbackDatagramSender(from, receiverEnd, peer));
    EXPECT_EQ(peer.uid, geteuid());
    EXPECT_EQ(peer.inode, inodeOf(sender));
}

TEST_F(DatagramSender, SocketBoundToLoopbackIsFound) {
    // Now the socket's local address equals the datagram's source exactly, the other way a match
    // can come about.
    ASSERT_EQ(platform::bindSocket(sender, loopbackSender(0)), 0u);
    const platform::Ipv4Endpoint from = sendOne();
    platform::SocketPeer peer;
    ASSERT_TRUE(platform::loopbackDatagramSender(from, receiverEnd, peer));
    EXPECT_EQ(peer.inode, inodeOf(sender));
}

TEST_F(DatagramSender, ClosedSenderIsNotFound) {
    const platform::Ipv4Endpoint from = sendOne();
    platform::closeSocket(sender);
    // TearDown closes both members, and the old number could by then belong to another descriptor.
    sender = platform::kInvalidSocket;
    platform::SocketPeer peer;
    EXPECT_FALSE(platform::loopbackDatagramSender(from, receiverEnd, peer));
}

TEST_F(DatagramSender, OnlyLoopbackSendersAreLookedUp) {
    platform::Ipv4Endpoint outside = loopbackSender(4000);
    platform::parseIpv4("10.1.2.3", outside.address);
    platform::SocketPeer peer;
    EXPECT_FALSE(platform::loopbackDatagramSender(outside, receiverEnd, peer));
}

// A UDP socket with SO_REUSEADDR bound to the address text (IPv4 or IPv6) and port; -1 on failure.
int sharingSocket(const char* address, uint16_t port) {
    const bool six = std::strchr(address, ':') != nullptr;
    const int fd = socket(six ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (six) {
        auto* end = reinterpret_cast<sockaddr_in6*>(&storage);
        end->sin6_family = AF_INET6;
        end->sin6_port = htons(port);
        inet_pton(AF_INET6, address, &end->sin6_addr);
        size = sizeof *end;
    } else {
        auto* end = reinterpret_cast<sockaddr_in*>(&storage);
        end->sin_family = AF_INET;
        end->sin_port = htons(port);
        inet_pton(AF_INET, address, &end->sin_addr);
        size = sizeof *end;
    }
    // The option has to be set before bind, and on every socket that shares the port, or the later
    // binds would fail.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

TEST(DatagramSenderOwners, EverySocketThatMaySendFromTheSenderIsListed) {
    const int first = sharingSocket("127.0.0.1", 0);
    ASSERT_GE(first, 0);
    platform::Ipv4Endpoint sender;
    ASSERT_EQ(platform::localAddress(first, sender), 0u);
    // sharingSocket converts the port itself, so it needs the host's byte order.
    const uint16_t port = platform::portFromNetwork(sender.port);
    // Three more may send as 127.0.0.1 from that port; two others hold the port elsewhere.
    std::vector<int> sockets = {first};
    for (const char* address : {"0.0.0.0", "::", "::ffff:127.0.0.1", "127.0.0.2", "::1"})
        sockets.push_back(sharingSocket(address, port));
    for (const int fd : sockets)
        ASSERT_GE(fd, 0);
    std::vector<uint32_t> owners;
    ASSERT_TRUE(platform::udpSocketOwnersAt(sender, owners));
    // One entry for each socket, not for each user: the same uid stands there four times.
    EXPECT_EQ(owners, std::vector<uint32_t>(4, geteuid()));
    for (const int fd : sockets)
        close(fd);
    // Finding nobody is still a successful lookup, and the four entries from before must be gone
    // from the reused vector.
    ASSERT_TRUE(platform::udpSocketOwnersAt(sender, owners));
    EXPECT_TRUE(owners.empty());
}

} // namespace
