// test-label: unit
// The output buffer of one local connection: bounded, written without waiting, and its wait
// counted from when bytes began to wait, not from each partial write.
#include "qrtp/LocalOutputBuffer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

struct SocketPair {
    SocketPair() {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        const int small = 4096;
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    ~SocketPair() {
        close(fds[0]);
        close(fds[1]);
    }
    size_t drain() {
        std::vector<uint8_t> buffer(1 << 20);
        const ssize_t got = recv(fds[1], buffer.data(), buffer.size(), MSG_DONTWAIT);
        return got > 0 ? static_cast<size_t>(got) : 0;
    }
    int fds[2] = {-1, -1};
};

TEST(LocalOutputBuffer, RefusesWhatWouldPassItsCapacityAndKeepsWhatItHas) {
    LocalOutputBuffer output;
    const std::vector<uint8_t> chunk(LocalOutputBuffer::CAPACITY / 2, 1);
    EXPECT_TRUE(output.append(chunk.data(), chunk.size(), 10));
    EXPECT_TRUE(output.append(chunk.data(), chunk.size(), 11));
    const uint8_t one = 2;
    EXPECT_FALSE(output.append(&one, 1, 12));
    EXPECT_EQ(output.size(), LocalOutputBuffer::CAPACITY);
}

TEST(LocalOutputBuffer, ThePartialWritesOfAStuckReaderDoNotRestartItsWait) {
    SocketPair pair;
    LocalOutputBuffer output;
    EXPECT_EQ(output.waitingSince(), 0);
    const std::vector<uint8_t> bytes(1 << 20, 7);
    ASSERT_TRUE(output.append(bytes.data(), bytes.size(), 1000));
    uint32_t error = 0;
    EXPECT_EQ(output.writeTo(pair.fds[0], error), LocalOutputBuffer::Result::Waiting);
    const size_t left = output.size();
    EXPECT_LT(left, bytes.size());
    ASSERT_TRUE(output.append(bytes.data(), 16, 5000));
    ASSERT_GT(pair.drain(), 0u);
    EXPECT_EQ(output.writeTo(pair.fds[0], error), LocalOutputBuffer::Result::Waiting);
    EXPECT_EQ(output.waitingSince(), 1000) << "still waiting since the first byte";
}

TEST(LocalOutputBuffer, ADrainedBufferWaitsForNothing) {
    SocketPair pair;
    LocalOutputBuffer output;
    const uint8_t bytes[3] = {1, 2, 3};
    ASSERT_TRUE(output.append(bytes, sizeof bytes, 1000));
    uint32_t error = 0;
    EXPECT_EQ(output.writeTo(pair.fds[0], error), LocalOutputBuffer::Result::Drained);
    EXPECT_TRUE(output.empty());
    EXPECT_EQ(output.waitingSince(), 0);
    ASSERT_TRUE(output.append(bytes, sizeof bytes, 9000));
    EXPECT_EQ(output.waitingSince(), 9000);
}

TEST(LocalOutputBuffer, AGoneReaderFailsTheWrite) {
    SocketPair pair;
    LocalOutputBuffer output;
    close(pair.fds[1]);
    pair.fds[1] = -1;
    const uint8_t bytes[3] = {1, 2, 3};
    ASSERT_TRUE(output.append(bytes, sizeof bytes, 1));
    uint32_t error = 0;
    EXPECT_EQ(output.writeTo(pair.fds[0], error), LocalOutputBuffer::Result::Failed);
    EXPECT_NE(error, 0u);
}

} // namespace
