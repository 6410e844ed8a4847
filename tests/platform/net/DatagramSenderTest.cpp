// test-label: net
// The kernel names the socket a loopback datagram came from, whether that socket was bound by
// hand, bound by its first send, or is gone.
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketPeer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

uint64_t inodeOf(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 ? status.st_ino : 0;
}

platform::Ipv4Endpoint loopbackSender(uint16_t port) {
    platform::Ipv4Endpoint endpoint;
    platform::parseIpv4("127.0.0.1", endpoint.address);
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
    ASSERT_EQ(platform::bindSocket(sender, loopbackSender(0)), 0u);
    const platform::Ipv4Endpoint from = sendOne();
    platform::SocketPeer peer;
    ASSERT_TRUE(platform::loopbackDatagramSender(from, receiverEnd, peer));
    EXPECT_EQ(peer.inode, inodeOf(sender));
}

TEST_F(DatagramSender, ClosedSenderIsNotFound) {
    const platform::Ipv4Endpoint from = sendOne();
    platform::closeSocket(sender);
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

} // namespace
