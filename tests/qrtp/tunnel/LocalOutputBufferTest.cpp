// test-label: unit
// The output buffer of one local connection: its wait counts from the last byte its program took;
// past the process's memory budget what waits moves to an unlinked private file and comes back in
// order; only when the disk budget is spent too is the buffer furthest behind ended.
#include "qrtp/tunnel/LocalOutputBuffer.h"
#include "base/threads/ScopedLock.h"
#include "base/threads/SimpleMutex.h"
#include "fixtures/process/FileSizeLimit.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "platform/files/Paths.h"
#include "platform/net/EventWaker.h"
#include "qrtp/tunnel/LocalOutputBudget.h"
#include "qrtp/tunnel/OutputBlockPool.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The buffer under test writes to fds[0] and the test reads as the local program from fds[1]. The
// small send buffer fills after a few KiB, so that a write stops with bytes still waiting.
struct SocketPair {
    // sendBuffer: 0 for the system's own.
    explicit SocketPair(int sendBuffer = 4096) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        if (sendBuffer > 0)
            setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    }
    ~SocketPair() {
        close(fds[0]);
        // A test that closes an end itself sets it to -1, so that this does not close a number
        // that may by then belong to another file.
        close(fds[1]);
    }
    // Takes up to 1 MiB of what has arrived, without blocking. Nothing there, end of stream and an
    // error all give an empty result.
    Bytes drain() {
        Bytes buffer(1 << 20);
        const ssize_t got = recv(fds[1], buffer.data(), buffer.size(), MSG_DONTWAIT);
        buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return buffer;
    }
    int fds[2] = {-1, -1};
};

// Each byte follows from its position in the whole stream, so a piece made with from set to the
// bytes sent so far continues the one before it. The division keeps the pattern from repeating
// every 256 bytes: position 0 gives 0, while position 256 gives 1792 + 1, which is 1 as a byte.
// Pieces swapped by such a distance therefore show up in a comparison.
Bytes pattern(size_t size, size_t from = 0) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>((from + i) * 7 + (from + i) / 251);
    return out;
}

class LocalOutput : public testing::Test {
protected:
    // Writes everything out through the socket pair, in order.
    Bytes writeAll(LocalOutputBuffer& output) {
        Bytes out;
        // Each round fills the socket and then empties it, since nobody else reads the other end.
        // The bound on the rounds turns a buffer that makes no progress into a failed comparison
        // instead of a hang.
        for (int rounds = 0; rounds < 100000 && !output.empty(); ++rounds) {
            ScopedLock guard(&lock);
            uint32_t error = 0;
            EXPECT_NE(output.writeTo(pair.fds[0], 1, guard, &lock, error), LocalOutputBuffer::Result::Failed);
            guard.unlock();
            const Bytes got = pair.drain();
            out.insert(out.end(), got.begin(), got.end());
        }
        // Bytes may still sit in the socket when the buffer is already empty.
        for (Bytes got = pair.drain(); !got.empty(); got = pair.drain())
            out.insert(out.end(), got.begin(), got.end());
        return out;
    }
    // The result tells the caller that memory has passed the mark and that it should spill; the
    // bytes are taken in either case.
    bool append(LocalOutputBuffer& output, const Bytes& bytes, int64_t now = 1) {
        ScopedLock guard(&lock);
        return output.append(bytes.data(), bytes.size(), now);
    }
    // False when the file did not take everything; what it refused is then still in memory.
    bool spill(LocalOutputBuffer& output) {
        ScopedLock guard(&lock);
        return output.spill(guard, &lock);
    }

    ScopedAmbrelRoot root;
    // Held around append, spill, writeTo, clear and relieve. The counters are read without it in
    // places, which works because each test runs on one thread.
    SimpleMutex lock;
    SocketPair pair;
    // Buffers get a pointer to this waker. They are locals of the test bodies and so are gone
    // before the fixture's members are.
    platform::EventWaker wake;
};

TEST_F(LocalOutput, TheWaitCountsFromTheLastByteTheProgramTook) {
    LocalOutputBudget budget(1 << 20, 1 << 20);
    LocalOutputBuffer output(budget, &wake);
    // An empty buffer waits for nobody, which is told as 0.
    EXPECT_EQ(output.waitingSince(), 0);
    append(output, pattern(256 * 1024), 1000);
    EXPECT_EQ(output.waitingSince(), 1000);
    ScopedLock guard(&lock);
    uint32_t error = 0;
    // 256 KiB are far more than the socket takes, so the write moves some bytes and leaves the
    // rest waiting; the moment of the write, 5000, replaces that of the append, 1000.
    EXPECT_EQ(output.writeTo(pair.fds[0], 5000, guard, &lock, error), LocalOutputBuffer::Result::Waiting);
    EXPECT_EQ(output.waitingSince(), 5000) << "a reader that takes bytes is not stuck";
    // writeAll takes the lock itself, so it is let go first.
    guard.unlock();
    EXPECT_TRUE(writeAll(output) == pattern(256 * 1024));
}

TEST_F(LocalOutput, PastTheMemoryBudgetWhatWaitsGoesToAFileAndComesBackInOrder) {
    constexpr size_t kMemory = 64 * 1024;
    // All in all 48 + 40 * 16 = 688 KiB are appended. That is over ten times the memory budget but
    // far below the 8 MiB for the disk, so the buffer is never ended and no byte may be missing.
    LocalOutputBudget budget(kMemory, 8 << 20);
    LocalOutputBuffer output(budget, &wake);
    Bytes sent;
    // Partly written first, so a head handed out to the socket is waiting too.
    const Bytes first = pattern(48 * 1024);
    EXPECT_FALSE(append(output, first));
    sent = first;
    {
        ScopedLock guard(&lock);
        uint32_t error = 0;
        output.writeTo(pair.fds[0], 1, guard, &lock, error);
    }
    Bytes got = pair.drain();
    for (size_t piece = 0; piece < 40; ++piece) {
        // Starting at sent.size() makes the piece continue the stream, so the comparison at the
        // end also checks the order across memory and file.
        const Bytes bytes = pattern(16 * 1024, sent.size());
        const bool over = append(output, bytes);
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        if (over) {
            ASSERT_TRUE(spill(output));
            // A spill has to bring the memory back within the budget each time, not just lower it.
            EXPECT_LE(budget.memoryInUse(), kMemory);
        }
    }
    EXPECT_GT(output.spilled(), 0u);
    EXPECT_EQ(budget.diskInUse(), output.spilled());
    EXPECT_EQ(budget.memoryInUse(), output.inMemory());
    // An append goes into memory before the caller can spill, so the peak may pass the budget by
    // one piece: 64 + 16 = 80 KiB.
    EXPECT_LE(budget.peakMemory(), kMemory + 16 * 1024);
    // Nothing of it is visible in the spill folder: the file has no name.
    EXPECT_TRUE(std::filesystem::is_empty(platform::Paths::privateSpillFolder()));

    const Bytes rest = writeAll(output);
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    // Both shares have to come back to zero as the bytes are written, or the budget would shrink a
    // little with every connection.
    EXPECT_EQ(budget.memoryInUse(), 0u);
    EXPECT_EQ(budget.diskInUse(), 0u);
    EXPECT_EQ(output.waitingSince(), 0);
}

TEST_F(LocalOutput, WhenBothBudgetsAreSpentTheBufferFurthestBehindIsEndedAndItsOwnerWoken) {
    // Both budgets together hold 80 KiB while 40 + 120 = 160 KiB wait, so spilling alone cannot be
    // enough and one buffer has to be ended.
    LocalOutputBudget budget(16 * 1024, 64 * 1024);
    platform::EventWaker otherWake;
    LocalOutputBuffer near(budget, &otherWake);
    LocalOutputBuffer far(budget, &wake);
    append(near, pattern(40 * 1024));
    append(far, pattern(120 * 1024));
    {
        ScopedLock guard(&lock);
        budget.relieve({&near, &far}, guard, &lock);
    }
    EXPECT_TRUE(far.ended());
    // Ending only marks the buffer. Its bytes stay counted until the owner, woken by this, clears
    // it.
    EXPECT_TRUE(wake.isSignalled());
    EXPECT_FALSE(near.ended());
    EXPECT_FALSE(otherWake.isSignalled());
    // One at a time: until the ended one lets go of its bytes, nobody else is ended.
    {
        ScopedLock guard(&lock);
        budget.relieve({&near, &far}, guard, &lock);
    }
    EXPECT_FALSE(near.ended());
    {
        ScopedLock guard(&lock);
        far.clear();
    }
    // After the clear nothing of the ended buffer is counted any more, neither in memory nor on
    // disk; what remains is the other one's 40 KiB, wherever they lie.
    EXPECT_EQ(budget.memoryInUse() + budget.diskInUse(), near.behind());
}

TEST_F(LocalOutput, BuffersLetGoOfTheirShareWhenTheyGo) {
    LocalOutputBudget budget(16 * 1024, 1 << 20);
    {
        LocalOutputBuffer output(budget, &wake);
        append(output, pattern(100 * 1024));
        ASSERT_TRUE(spill(output));
        // These 4 KiB come after the spill and stay in memory, so the buffer goes away with a
        // share in both budgets and has to return both.
        append(output, pattern(4 * 1024));
        EXPECT_GT(budget.diskInUse(), 0u);
        EXPECT_GT(budget.memoryInUse(), 0u);
    }
    EXPECT_EQ(budget.memoryInUse(), 0u);
    EXPECT_EQ(budget.diskInUse(), 0u);
}

TEST_F(LocalOutput, BytesKeepTheirOrderAcrossBlocksTheFileAndTheTailAndLeaveNothingHeld) {
    constexpr size_t kBlock = OutputBlockPool::BLOCK_BYTES;
    // Large enough that no budget is reached: the blocks move only when the test asks for a spill.
    LocalOutputBudget budget(64 << 20, 64 << 20);
    OutputBlockPool pool(4);
    Bytes sent;
    Bytes got;
    {
        LocalOutputBuffer output(budget, &wake, pool);
        const auto add = [&](size_t size) {
            const Bytes bytes = pattern(size, sent.size());
            append(output, bytes);
            sent.insert(sent.end(), bytes.begin(), bytes.end());
        };
        // With blocks filled up before a new one is taken, the sizes add up to 1 block, 2, 3 and 1
        // byte, 3 and 4 bytes, then 5 blocks and 1 byte, which needs six. A block per append would
        // need more.
        for (const size_t size : {kBlock - 1, size_t{1}, kBlock, kBlock + 1, size_t{3}, 2 * kBlock - 3})
            add(size);
        EXPECT_EQ(pool.lent(), 6u) << "appends fill the last block before taking another";
        {
            // Part of it written: the head is what spills first.
            ScopedLock guard(&lock);
            uint32_t error = 0;
            output.writeTo(pair.fds[0], 1, guard, &lock, error);
        }
        got = pair.drain();
        // Bytes appended after a write has begun must end up behind the unwritten rest of the
        // head, in the file as well.
        add(kBlock / 2);
        ASSERT_TRUE(spill(output));
        EXPECT_EQ(output.inMemory(), 0u);
        // The bytes the socket took are not written to the file; all others are.
        EXPECT_EQ(output.spilled(), sent.size() - got.size());
        EXPECT_EQ(pool.lent(), 0u) << "spilled blocks go back";
        EXPECT_EQ(pool.idle(), 4u) << "no more than the bound is kept";
        for (const size_t size : {kBlock + 7, kBlock - 7, size_t{1}, 40 * kBlock + 3})
            add(size);
        // Behind what the file holds, only the tail moves to it, many blocks at a time.
        ASSERT_TRUE(spill(output));
        EXPECT_EQ(output.inMemory(), 0u);
        EXPECT_EQ(pool.lent(), 0u);
        // These stay in memory behind the file's content, so writing everything out has to go
        // through the file first and then the tail.
        for (const size_t size : {3 * kBlock, size_t{5}})
            add(size);
        EXPECT_EQ(budget.memoryInUse(), 3 * kBlock + 5);

        const Bytes rest = writeAll(output);
        got.insert(got.end(), rest.begin(), rest.end());
        ASSERT_EQ(got.size(), sent.size());
        EXPECT_TRUE(got == sent);
        EXPECT_TRUE(output.empty());
        EXPECT_EQ(pool.lent(), 0u) << "an empty buffer holds no blocks";
        EXPECT_EQ(budget.memoryInUse(), 0u);
        EXPECT_EQ(budget.diskInUse(), 0u);
    }
    // The pool is declared before the buffer and outlives it. Its count of kept blocks does not
    // change when the buffer goes, since an empty buffer has none left to return.
    EXPECT_EQ(pool.idle(), 4u);
}

// A head taken back from the file for a reader that then stalls goes back into the file when the
// next spill comes, or every stalled reader would keep its head in memory for good.
TEST_F(LocalOutput, ARefilledHeadGoesBackIntoTheFileAtTheNextSpill) {
    LocalOutputBudget budget(64 << 20, 64 << 20);
    LocalOutputBuffer output(budget, &wake);
    Bytes sent = pattern(1 << 20);
    append(output, sent);
    ASSERT_TRUE(spill(output));
    Bytes got;
    {
        ScopedLock guard(&lock);
        uint32_t error = 0;
        // The write brings a piece back from the file, but the socket takes only a little of it,
        // so the rest stays in memory as the head.
        ASSERT_EQ(output.writeTo(pair.fds[0], 1, guard, &lock, error), LocalOutputBuffer::Result::Waiting);
    }
    got = pair.drain();
    ASSERT_GT(output.inMemory(), 0u) << "the refilled head waits for the reader";
    const Bytes more = pattern(64 * 1024, sent.size());
    // Now bytes wait in three places: the head in memory, the middle in the file and this tail in
    // memory. The next spill has to move both ends without changing the order.
    append(output, more);
    sent.insert(sent.end(), more.begin(), more.end());
    ASSERT_TRUE(spill(output));
    EXPECT_EQ(output.inMemory(), 0u);
    EXPECT_EQ(budget.memoryInUse(), 0u);
    const Bytes rest = writeAll(output);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_TRUE(got == sent);
}

// The file stops taking bytes after its first batch (a full disk): what it did not take stays in
// memory, in order, and nothing is lost.
TEST_F(LocalOutput, ASpillThatFailsHalfWayKeepsWhatItCouldNotWrite) {
    // The size the spill is expected to write at a time. The numbers below hold only while the two
    // agree.
    constexpr size_t kBatch = 16 * OutputBlockPool::BLOCK_BYTES;
    LocalOutputBudget budget(64 << 20, 64 << 20);
    LocalOutputBuffer output(budget, &wake);
    const Bytes sent = pattern(3 * kBatch);
    append(output, sent);
    {
        // The file may grow to one batch, so the first write succeeds and the second fails. The
        // limit is set around the spill alone.
        const FileSizeLimit full(kBatch);
        ASSERT_TRUE(full.set());
        EXPECT_FALSE(spill(output));
    }
    // Of three batches one is in the file and two are in memory; both budgets have to follow what
    // really moved, not what was meant to.
    EXPECT_EQ(output.spilled(), kBatch);
    EXPECT_EQ(output.inMemory(), sent.size() - kBatch);
    EXPECT_EQ(budget.memoryInUse(), output.inMemory());
    EXPECT_EQ(budget.diskInUse(), output.spilled());
    EXPECT_TRUE(writeAll(output) == sent);
}

TEST_F(LocalOutput, AGoneBufferGivesItsBlocksBack) {
    LocalOutputBudget budget(64 << 20, 64 << 20);
    OutputBlockPool pool(64);
    {
        LocalOutputBuffer output(budget, &wake, pool);
        // Two and a half blocks take three from the pool; the 1000 bytes appended after the write
        // bring a fourth.
        append(output, pattern(5 * OutputBlockPool::BLOCK_BYTES / 2));
        {
            ScopedLock guard(&lock);
            uint32_t error = 0;
            output.writeTo(pair.fds[0], 1, guard, &lock, error);
        }
        append(output, pattern(1000));
        EXPECT_EQ(pool.lent(), 4u);
    }
    EXPECT_EQ(pool.lent(), 0u);
    EXPECT_EQ(budget.memoryInUse(), 0u);
}

TEST_F(LocalOutput, AReaderThatKeepsUpGetsATurnOfBoundedBytesPerCallInOrder) {
    constexpr size_t kTurn = 40000; // less than the socket pair takes at once, across a block's end
    LocalOutputBudget budget(64 << 20, 64 << 20);
    OutputBlockPool pool(8);
    // With the system's own buffer size the socket has room for more than a turn, so only the
    // turn's bound can stop the write.
    SocketPair roomy(0);
    LocalOutputBuffer output(budget, &wake, pool, kTurn);
    const Bytes sent = pattern(200000);
    append(output, sent);
    Bytes got;
    for (int turn = 1; turn <= 2; ++turn) {
        ScopedLock guard(&lock);
        uint32_t error = 0;
        uint64_t written = 0;
        // Waiting here means that bytes are left, not that the socket is full.
        EXPECT_EQ(output.writeTo(roomy.fds[0], 1, guard, &lock, error, &written),
                  LocalOutputBuffer::Result::Waiting);
        guard.unlock();
        EXPECT_EQ(written, kTurn) << "the socket had room for more";
        // Of 200000 bytes, 160000 are left after the first turn and 120000 after the second.
        EXPECT_EQ(output.behind(), sent.size() - turn * kTurn);
        const Bytes part = roomy.drain();
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(got == Bytes(sent.begin(), sent.begin() + 2 * kTurn));
    // Three more turns of 40000 finish the rest; the bound of ten only keeps a write without
    // progress from looping on.
    for (int turns = 0; turns < 10 && !output.empty(); ++turns) {
        ScopedLock guard(&lock);
        uint32_t error = 0;
        output.writeTo(roomy.fds[0], 1, guard, &lock, error);
        guard.unlock();
        const Bytes part = roomy.drain();
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(got == sent);
    EXPECT_EQ(pool.lent(), 0u);
}

TEST_F(LocalOutput, AGoneReaderFailsTheWrite) {
    LocalOutputBudget budget(1 << 20, 1 << 20);
    LocalOutputBuffer output(budget, &wake);
    close(pair.fds[1]);
    pair.fds[1] = -1;
    append(output, Bytes{1, 2, 3});
    ScopedLock guard(&lock);
    uint32_t error = 0;
    // Writing to a stream socket whose peer is closed raises SIGPIPE by default, which would end
    // the test process, so the failure can only come back as a result if the signal is suppressed
    // or ignored.
    EXPECT_EQ(output.writeTo(pair.fds[0], 1, guard, &lock, error), LocalOutputBuffer::Result::Failed);
    EXPECT_NE(error, 0u);
}

} // namespace
