// test-label: root
#include "platform/net/SocketHolders.h"

#include "fixtures/network/SocketHoldingChild.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>

namespace {

constexpr uid_t HOLDERS_FLOODER = 65534;
constexpr uid_t HOLDERS_SOMEONE_ELSE = 4251;

// Counts what is read of each process's descriptors.
class CountingReader : public platform::DescriptorReader {
public:
    bool descriptorsFrom(int pid, long position, size_t most, uint64_t sought,
                         std::vector<Held>& held) override {
        const bool running = DescriptorReader::descriptorsFrom(pid, position, most, sought, held);
        read[pid] += static_cast<int>(held.size());
        return running;
    }
    uint64_t socketInode(int pid, int fd) override {
        ++read[pid];
        return DescriptorReader::socketInode(pid, fd);
    }
    std::map<int, int> read;
};

class SocketHoldersRoot : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "reading other users' descriptors needs root";
    }

    // Asked as the owner's turns would ask it, until it answers (a bound against hanging).
    int answer(uint64_t inode, uint32_t uid, int likely = 0) {
        int holder = platform::SocketHolders::kNotYet;
        for (int turn = 0; turn < 1000000 && holder == platform::SocketHolders::kNotYet; ++turn)
            holder = holders.holderOf(inode, uid, likely);
        return holder;
    }

    std::shared_ptr<CountingReader> reader = std::make_shared<CountingReader>();
    platform::SocketHolders holders{reader};
};

// A program's next socket costs as much to find whether it holds ten sockets or thousands: only the
// first look at a process reads all it holds.
TEST_F(SocketHoldersRoot, AProgramsNewSocketCostsTheSameWhateverItHolds) {
    std::map<int, int> readsByHeld;
    for (const int held : {10, 3000}) {
        SCOPED_TRACE(held);
        SocketHoldingChild child(HOLDERS_FLOODER, held);
        ASSERT_GT(child.pid, 0);
        const uint64_t first = child.newSocket();
        ASSERT_NE(first, 0u);
        ASSERT_EQ(answer(first, HOLDERS_FLOODER, child.pid), child.pid);
        reader->read.clear();
        for (int round = 0; round < 5; ++round) {
            const uint64_t next = child.newSocket();
            ASSERT_NE(next, 0u);
            EXPECT_EQ(holders.holderOf(next, HOLDERS_FLOODER, child.pid), child.pid);
        }
        readsByHeld[held] = reader->read[child.pid];
    }
    EXPECT_EQ(readsByHeld[10], readsByHeld[3000]);
    EXPECT_LE(readsByHeld[3000], 10);
}

// Another user's socket is looked for among that user's processes only: what the one holding
// thousands of sockets holds is never read.
TEST_F(SocketHoldersRoot, AnotherUsersSocketIsFoundWithoutReadingTheFloodersDescriptors) {
    SocketHoldingChild flooder(HOLDERS_FLOODER, 3000);
    SocketHoldingChild other(HOLDERS_SOMEONE_ELSE, 1);
    ASSERT_GT(flooder.pid, 0);
    ASSERT_GT(other.pid, 0);
    const uint64_t flooding = flooder.newSocket();
    const uint64_t asked = other.newSocket();
    ASSERT_NE(flooding, 0u);
    ASSERT_NE(asked, 0u);
    // None looked at first, or a process that has ended.
    for (const int likely : {0, 0x3FFFFFFF}) {
        SCOPED_TRACE(likely);
        EXPECT_EQ(answer(asked, HOLDERS_SOMEONE_ELSE, likely), other.pid);
        EXPECT_EQ(reader->read[flooder.pid], 0);
    }
    // The socket's owner must be the user its holder runs as.
    EXPECT_EQ(answer(flooding, HOLDERS_SOMEONE_ELSE), 0);
    EXPECT_EQ(answer(flooding, HOLDERS_FLOODER), flooder.pid);
}

} // namespace
