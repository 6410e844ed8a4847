// test-label: root
#include "platform/net/SocketHolders.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>

namespace {

constexpr uid_t HOLDERS_FLOODER = 65534;
constexpr uid_t HOLDERS_SOMEONE_ELSE = 4251;
constexpr int ANSWER_WAIT_MS = 30000; // a guard against hanging, not a timing

// Counts what is read of each process's descriptors.
class CountingReader : public platform::DescriptorReader {
public:
    std::vector<int> descriptors(int pid) override {
        ++read[pid];
        return DescriptorReader::descriptors(pid);
    }
    uint64_t socketInode(int pid, int fd) override {
        ++read[pid];
        return DescriptorReader::socketInode(pid, fd);
    }
    std::map<int, int> read;
};

// A process of another user holding sockets: `held` at its start, then one more at each ask, whose
// inode it answers. It ends with its ask pipe.
class SocketHoldingChild {
public:
    SocketHoldingChild(uid_t user, int held) {
        int ask[2];
        int answer[2];
        if (pipe2(ask, O_CLOEXEC) != 0 || pipe2(answer, O_CLOEXEC) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(ask[1]);
            close(answer[0]);
            const rlimit room{static_cast<rlim_t>(held) + 64, static_cast<rlim_t>(held) + 64};
            if (setrlimit(RLIMIT_NOFILE, &room) != 0 || setresgid(user, user, user) != 0 ||
                setresuid(user, user, user) != 0)
                _exit(1);
            for (int index = 0; index < held; ++index)
                if (socket(AF_INET, SOCK_DGRAM, 0) < 0)
                    _exit(2);
            char byte = 0;
            while (read(ask[0], &byte, 1) == 1) {
                struct stat about {};
                const int fd = socket(AF_INET, SOCK_DGRAM, 0);
                const uint64_t inode = fd >= 0 && fstat(fd, &about) == 0 ? about.st_ino : 0;
                if (write(answer[1], &inode, sizeof inode) != sizeof inode)
                    _exit(3);
            }
            _exit(0);
        }
        close(ask[0]);
        close(answer[1]);
        asks = ask[1];
        answers = answer[0];
    }
    ~SocketHoldingChild() {
        close(asks);
        close(answers);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // The inode of one more socket of the child's, 0 when it did not answer.
    uint64_t newSocket() {
        uint64_t inode = 0;
        pollfd entry{answers, POLLIN, 0};
        if (write(asks, "s", 1) != 1 || poll(&entry, 1, ANSWER_WAIT_MS) != 1 ||
            read(answers, &inode, sizeof inode) != sizeof inode)
            return 0;
        return inode;
    }

    pid_t pid = -1;

private:
    int asks = -1;
    int answers = -1;
};

class SocketHoldersRoot : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "reading other users' descriptors needs root";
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
        ASSERT_EQ(holders.holderOf(first, HOLDERS_FLOODER, child.pid), child.pid);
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
        EXPECT_EQ(holders.holderOf(asked, HOLDERS_SOMEONE_ELSE, likely), other.pid);
        EXPECT_EQ(reader->read[flooder.pid], 0);
    }
    // The socket's owner must be the user its holder runs as.
    EXPECT_EQ(holders.holderOf(flooding, HOLDERS_SOMEONE_ELSE), 0);
    EXPECT_EQ(holders.holderOf(flooding, HOLDERS_FLOODER), flooder.pid);
}

} // namespace
