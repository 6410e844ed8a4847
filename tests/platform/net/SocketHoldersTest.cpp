// test-label: unit
#include "platform/net/SocketHolders.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

namespace {

constexpr uint32_t OWNER = 1000;
constexpr uint32_t SOMEONE_ELSE = 2000;

// Processes as the test scripts them, counting what is read of each.
class ScriptedReader : public platform::DescriptorReader {
public:
    struct Process {
        uint32_t uid = 0;
        uint64_t startTime = 1;
        std::map<int, uint64_t> descriptors; // number: socket inode, 0 for anything else
    };

    std::vector<int> processes() override {
        std::vector<int> pids;
        for (const auto& [pid, process] : table)
            pids.push_back(pid);
        return pids;
    }
    std::vector<uint32_t> users(int pid) override {
        ++usersRead[pid];
        const auto found = table.find(pid);
        if (found == table.end())
            return {};
        return std::vector<uint32_t>(4, found->second.uid);
    }
    uint64_t startTime(int pid) override {
        const auto found = table.find(pid);
        return found == table.end() ? 0 : found->second.startTime;
    }
    bool mayStillChangeUsers(uint64_t startTime) override { return youngStarts.count(startTime) != 0; }
    std::vector<int> descriptors(int pid) override {
        std::vector<int> numbers;
        if (const auto found = table.find(pid); found != table.end())
            for (const auto& [fd, inode] : found->second.descriptors)
                numbers.push_back(fd);
        return numbers;
    }
    uint64_t socketInode(int pid, int fd) override {
        ++linksRead;
        const auto found = table.find(pid);
        if (found == table.end())
            return 0;
        const auto held = found->second.descriptors.find(fd);
        return held == found->second.descriptors.end() ? 0 : held->second;
    }

    std::map<int, Process> table;
    std::set<uint64_t> youngStarts;
    std::map<int, int> usersRead;
    int linksRead = 0;
};

// A process of the user holding `count` sockets at numbers 3 on, inodes base + number.
ScriptedReader::Process holding(uint32_t uid, int count, uint64_t base) {
    ScriptedReader::Process process;
    process.uid = uid;
    for (int fd = 3; fd < 3 + count; ++fd)
        process.descriptors[fd] = base + static_cast<uint64_t>(fd);
    return process;
}

class SocketHolders : public testing::Test {
protected:
    std::shared_ptr<ScriptedReader> reader = std::make_shared<ScriptedReader>();
    platform::SocketHolders holders{reader, BUDGET};
    static constexpr int BUDGET = 64;
};

// A child forked as root takes its user's ids under the same start time: read while young, its
// users are read again until it has settled, and then no more.
TEST_F(SocketHolders, AChildThatTookItsUsersIdsAfterItWasFirstReadIsItsUsers) {
    reader->table[10] = holding(SOMEONE_ELSE, 1, 500);
    reader->table[20] = holding(0, 0, 0);
    reader->table[20].startTime = 7;
    reader->youngStarts.insert(7);
    ASSERT_EQ(holders.holderOf(999, SOMEONE_ELSE), 0); // reads the child's users while it is root
    reader->table[20] = holding(OWNER, 1, 700);
    reader->table[20].startTime = 7;
    EXPECT_EQ(holders.holderOf(703, OWNER), 20);

    reader->youngStarts.clear();
    ASSERT_EQ(holders.holderOf(998, OWNER), 0);
    const int readSettled = reader->usersRead[20];
    ASSERT_EQ(holders.holderOf(997, OWNER), 0);
    EXPECT_EQ(reader->usersRead[20], readSettled);
}

// A socket opened at a number that was free when the process was listed, below others it held, is
// found, within a turn's budget each.
TEST_F(SocketHolders, ASocketAtANumberFreeWhenTheProcessWasListedIsFound) {
    reader->table[10] = holding(OWNER, 200, 500);
    reader->table[10].descriptors.erase(50);
    ASSERT_EQ(holders.holderOf(650, OWNER, 10), 10); // lists the process, 50 free
    reader->table[10].descriptors[50] = 9000;
    int holder = platform::SocketHolders::kNotYet;
    for (int turn = 0; turn < 10 && holder == platform::SocketHolders::kNotYet; ++turn)
        holder = holders.holderOf(9000, OWNER, 10);
    EXPECT_EQ(holder, 10);
}

// A socket seen before in a process is that process's only for the user it runs as.
TEST_F(SocketHolders, AnInodeSeenBeforeIsAnsweredOnlyWithAProcessOfTheUserAsked) {
    reader->table[10] = holding(SOMEONE_ELSE, 1, 500);
    ASSERT_EQ(holders.holderOf(503, SOMEONE_ELSE), 10);
    EXPECT_EQ(holders.holderOf(503, OWNER), 0);
    EXPECT_EQ(holders.holderOf(503, OWNER, 10), 0);
    // A later process given the same pid is read afresh.
    reader->table[10] = holding(OWNER, 1, 500);
    reader->table[10].startTime = 2;
    EXPECT_EQ(holders.holderOf(503, OWNER), 10);
}

// A socket no process holds costs each look-up at most its budget, however much the owner holds.
TEST_F(SocketHolders, ASocketHeldNowhereCostsAtMostTheBudget) {
    reader->table[10] = holding(OWNER, 5000, 100000);
    reader->table[11] = holding(OWNER, 3, 900000);
    // The first look at the processes reads them whole, once.
    ASSERT_EQ(holders.holderOf(900005, OWNER, 10), 11);
    for (uint64_t missing = 1; missing <= 4; ++missing) {
        SCOPED_TRACE(missing);
        reader->linksRead = 0;
        const int answer = holders.holderOf(missing, OWNER, 10);
        EXPECT_TRUE(answer == 0 || answer == platform::SocketHolders::kNotYet) << answer;
        EXPECT_LE(reader->linksRead, BUDGET);
    }
}

// A process's users are read once while it runs: a look-up of the owner's reads no other user's
// process again.
TEST_F(SocketHolders, AnotherUsersProcessesAreReadForTheirUsersOnce) {
    for (int pid = 100; pid < 200; ++pid)
        reader->table[pid] = holding(SOMEONE_ELSE, 2, 1000 * static_cast<uint64_t>(pid));
    reader->table[10] = holding(OWNER, 2, 50);
    ASSERT_EQ(holders.holderOf(53, OWNER), 10);
    reader->usersRead.clear();
    reader->table[11] = holding(OWNER, 2, 70);
    EXPECT_EQ(holders.holderOf(73, OWNER, 10), 11);
    EXPECT_EQ(reader->usersRead, (std::map<int, int>{{11, 1}}));
}

// A new socket at a number freed among the thousands held is found within the owner's next
// look-ups, each within its budget, and not by reading them all at once.
TEST_F(SocketHolders, ANumberReusedAmongThoseHeldIsFoundTurnByTurn) {
    constexpr int HELD = 2000;
    reader->table[10] = holding(OWNER, HELD, 100000);
    ASSERT_EQ(holders.holderOf(100000 + 3 + HELD - 1, OWNER, 10), 10);
    reader->table[10].descriptors[500] = 777777;
    int answer = platform::SocketHolders::kNotYet;
    int turns = 0;
    for (; turns < 2 * HELD / BUDGET && answer != 10; ++turns) {
        reader->linksRead = 0;
        answer = holders.holderOf(777777, OWNER, 10);
        EXPECT_LE(reader->linksRead, BUDGET);
        EXPECT_TRUE(answer == 10 || answer == platform::SocketHolders::kNotYet) << answer;
    }
    EXPECT_EQ(answer, 10);
    EXPECT_LE(turns, HELD / (BUDGET - 8) + 2);
}

} // namespace
