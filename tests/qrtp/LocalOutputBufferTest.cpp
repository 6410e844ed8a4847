// test-label: unit
// The output buffer of one local connection: bounded, written without waiting, and its wait
// counted from when bytes began to wait, not from each partial write; the bytes handed out to be
// written stay in place while more are appended.
#include "qrtp/LocalOutputBuffer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// A connected pair of local stream sockets: fds[0] is the writer's end, with a small send buffer
// so that a large write cannot go through at once, and fds[1] is the reader's.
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
    // Takes up to 1 MiB of what has already arrived, without blocking; 0 stands for nothing there
    // as well as for an error.
    size_t drain() {
        std::vector<uint8_t> buffer(1 << 20);
        const ssize_t got = recv(fds[1], buffer.data(), buffer.size(), MSG_DONTWAIT);
        return got > 0 ? static_cast<size_t>(got) : 0;
    }
    // -1 marks an end that is not open; closing it in the destructor only fails.
    int fds[2] = {-1, -1};
};

TEST(LocalOutputBuffer, RefusesWhatWouldPassItsCapacityAndKeepsWhatItHas) {
    LocalOutputBuffer output;
    // Two halves fill the buffer exactly, so the single byte after them is the first that does not
    // fit; it is refused and the size stays at CAPACITY.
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
    // 1 MiB is far more than the small send buffer takes, so the first write is partial and bytes
    // remain.
    const std::vector<uint8_t> bytes(1 << 20, 7);
    ASSERT_TRUE(output.append(bytes.data(), bytes.size(), 1000));
    uint32_t error = 0;
    EXPECT_EQ(output.writeTo(pair.fds[0], error), LocalOutputBuffer::Result::Waiting);
    const size_t left = output.size();
    EXPECT_LT(left, bytes.size());
    ASSERT_TRUE(output.append(bytes.data(), 16, 5000));
    // Reading on the other side makes room, so the second write moves bytes again. Neither that
    // progress nor the append at 5000 may replace the start time 1000, or a slow reader could put
    // off its timeout for good.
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
    // 0 means that nothing waits. The next append starts a new wait with its own time, 9000, not
    // the old 1000.
    EXPECT_EQ(output.waitingSince(), 0);
    ASSERT_TRUE(output.append(bytes, sizeof bytes, 9000));
    EXPECT_EQ(output.waitingSince(), 9000);
}

TEST(LocalOutputBuffer, BytesHandedOutStayInPlaceWhileMoreArriveAndComeOutInOrder) {
    LocalOutputBuffer output;
    std::vector<uint8_t> sent;
    // The bytes count up and wrap after 255, so a lost, doubled or swapped piece shows up as a
    // wrong value at its index.
    uint8_t next = 0;
    auto append = [&](size_t count) {
        std::vector<uint8_t> bytes(count);
        for (uint8_t& byte : bytes)
            byte = next++;
        ASSERT_TRUE(output.append(bytes.data(), bytes.size(), 1));
    };
    append(1000);
    // Partial writes of what was handed out, with appends between them (the engine thread's, in
    // the tunnel).
    for (size_t part : {300u, 0u, 700u, 50u, 4000u}) {
        // The span is taken before the append and compared after it: a buffer that moved its
        // storage would break a write still under way. A part of 0 stands for a write that took
        // nothing.
        const LocalOutputBuffer::Span span = output.next();
        const std::vector<uint8_t> before(span.data, span.data + span.size);
        append(1500);
        ASSERT_EQ(std::vector<uint8_t>(span.data, span.data + span.size), before) << "moved by an append";
        const size_t taken = std::min(part, span.size);
        sent.insert(sent.end(), span.data, span.data + taken);
        output.commit(taken);
    }
    // The loop above commits at most 5050 of the 8500 bytes, so this one has a rest to fetch.
    for (LocalOutputBuffer::Span span = output.next(); span.size > 0; span = output.next()) {
        sent.insert(sent.end(), span.data, span.data + span.size);
        output.commit(span.size);
    }
    ASSERT_EQ(sent.size(), 1000u + 5 * 1500u);
    for (size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(sent[i], static_cast<uint8_t>(i)) << "at " << i;
    EXPECT_TRUE(output.empty());
    EXPECT_EQ(output.waitingSince(), 0);
}

TEST(LocalOutputBuffer, AGoneReaderFailsTheWrite) {
    SocketPair pair;
    LocalOutputBuffer output;
    close(pair.fds[1]);
    // Keeps the destructor from closing the same descriptor number twice.
    pair.fds[1] = -1;
    const uint8_t bytes[3] = {1, 2, 3};
    ASSERT_TRUE(output.append(bytes, sizeof bytes, 1));
    uint32_t error = 0;
    EXPECT_EQ(output.writeTo(pair.fds[0], error), LocalOutputBuffer::Result::Failed);
    EXPECT_NE(error, 0u);
}

} // namespace
