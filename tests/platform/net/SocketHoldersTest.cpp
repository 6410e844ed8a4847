// test-label: unit
#include "platform/net/SocketHolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace {

constexpr uint32_t OWNER = 1000;
constexpr uint32_t SOMEONE_ELSE = 2000;
constexpr int NOT_YET = platform::SocketHolders::kNotYet;

// What one look-up read: descriptors, processes' users and starts, and processes listed.
struct Reads {
    int links = 0;
    int processes = 0;
    size_t listed = 0;

    void most(const Reads& other) {
        links = std::max(links, other.links);
        processes = std::max(processes, other.processes);
        listed = std::max(listed, other.listed);
    }
};

// Processes as the test scripts them, counting what is read of each. A listing's position is the
// pid or descriptor number it begins at.
class ScriptedReader : public platform::DescriptorReader {
public:
    struct Process {
        uint32_t uid = 0;
        uint64_t startTime = 1;              // also what tells it from a later process given its pid
        std::map<int, uint64_t> descriptors; // number: socket inode, 0 for anything else
    };

    std::vector<Listed> processesFrom(long position, size_t most) override {
        std::vector<Listed> listed;
        for (auto at = table.lower_bound(static_cast<int>(position));
             at != table.end() && listed.size() < most; ++at)
            listed.push_back({at->first, at->second.startTime, at->first, at->first + 1L});
        reads.listed += listed.size();
        return listed;
    }
    int lastProcessId() override {
        return lastPid != 0 ? lastPid : table.empty() ? 0 : table.rbegin()->first;
    }
    int64_t effectiveUser(int pid) override {
        ++usersRead[pid];
        ++reads.processes;
        const auto found = table.find(pid);
        return found == table.end() ? -1 : found->second.uid;
    }
    std::vector<uint32_t> users(int pid) override {
        ++usersRead[pid];
        ++reads.processes;
        const auto found = table.find(pid);
        if (found == table.end())
            return {};
        return std::vector<uint32_t>(4, found->second.uid);
    }
    uint64_t startTime(int pid) override {
        ++reads.processes;
        const auto found = table.find(pid);
        return found == table.end() ? 0 : found->second.startTime;
    }
    bool mayStillChangeUsers(uint64_t startTime) override { return youngStarts.count(startTime) != 0; }
    int descriptorCount(int pid) override {
        ++reads.processes;
        const auto found = table.find(pid);
        return found == table.end() ? 0 : static_cast<int>(found->second.descriptors.size());
    }
    bool descriptorsFrom(int pid, long position, size_t most, uint64_t sought,
                         std::vector<Held>& held) override {
        held.clear();
        const auto found = table.find(pid);
        if (found == table.end())
            return false;
        const auto& descriptors = found->second.descriptors;
        for (auto at = descriptors.lower_bound(static_cast<int>(position));
             at != descriptors.end() && held.size() < most && (held.empty() || held.back().inode != sought);
             ++at)
            held.push_back({at->first, at->second, at->first + 1L});
        reads.links += static_cast<int>(held.size());
        return true;
    }
    uint64_t socketInode(int pid, int fd) override {
        ++reads.links;
        const auto found = table.find(pid);
        if (found == table.end())
            return 0;
        const auto held = found->second.descriptors.find(fd);
        return held == found->second.descriptors.end() ? 0 : held->second;
    }

    std::map<int, Process> table;
    int lastPid = 0; // the pid given last, when not the highest (pids given round again)
    std::set<uint64_t> youngStarts;
    std::map<int, int> usersRead;
    Reads reads;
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
    static constexpr int BUDGET = 16;

    // Asks as the owner's turns would, at most `turns` times: the answer, or kNotYet when there
    // was none; `most` gets the most one look-up read.
    int answer(uint64_t inode, uint32_t uid, int likely = 0, int turns = 100000, Reads* most = nullptr,
               int* taken = nullptr) {
        int holder = NOT_YET;
        int turn = 0;
        while (holder == NOT_YET && turn < turns) {
            reader->reads = Reads();
            holder = holders->holderOf(inode, uid, likely);
            ++turn;
            if (most != nullptr && turn > 1)
                most->most(reader->reads);
            if (most != nullptr && turn == 1)
                first = reader->reads;
        }
        if (taken != nullptr)
            *taken = turn;
        return holder;
    }

    void startAfresh() {
        reader = std::make_shared<ScriptedReader>();
        holders = std::make_unique<platform::SocketHolders>(reader, BUDGET);
    }

    // What the first of them read.
    Reads first;
    std::shared_ptr<ScriptedReader> reader = std::make_shared<ScriptedReader>();
    std::unique_ptr<platform::SocketHolders> holders =
        std::make_unique<platform::SocketHolders>(reader, BUDGET);
};

// What one look-up may read, whatever the owner holds and however many processes another user
// starts: the budget's worth of descriptors, a few processes' users, a few listings' worth of
// processes (a socket's first look-up a few budgets); the look-up that did not finish goes on at
// the next, which answers in the end.
TEST_F(SocketHolders, OneLookUpReadsAtMostItsBudgetAndTheLookUpsAnswer) {
    static constexpr int HELD = 3000;
    static constexpr int HOLDER = 10;
    static constexpr int FOREIGN = 400;
    // With a new program's few descriptors, read whole at its first look.
    constexpr int FIRST = 2 * BUDGET * platform::SocketHolders::kFirstLookUp;
    struct Case {
        const char* name;
        std::function<uint64_t(ScriptedReader&)> arrange; // gives the socket asked for
        int holder;
        int turns;      // at most
        int firstLinks; // read at most by the first look-up
    };
    const Case cases[] = {
        {"the next number", [](ScriptedReader& r) { return r.table[HOLDER].descriptors[3 + HELD] = 7001; },
         HOLDER, 1, FIRST},
        {"a number reused among those held",
         [](ScriptedReader& r) { return r.table[HOLDER].descriptors[HELD / 2] = 7002; }, HOLDER,
         HELD / (BUDGET / 2), FIRST},
        {"a socket held nowhere", [](ScriptedReader&) { return uint64_t{7003}; }, 0, HELD / (BUDGET / 2),
         FIRST},
        {"a new program's first socket",
         [](ScriptedReader& r) {
             r.table[9000] = holding(OWNER, 1, 8000);
             return uint64_t{8003};
         },
         9000, 1, FIRST},
        // The holder's two looked at first, then the program's newest alone.
        {"a new program's first socket, its newest descriptor with none free below",
         [](ScriptedReader& r) {
             r.table[9003] = holding(OWNER, 1, 8000);
             for (const int fd : {0, 1, 2})
                 r.table[9003].descriptors[fd] = 0;
             return uint64_t{8003};
         },
         9003, 1, 3},
        {"a new program that was given thousands",
         [](ScriptedReader& r) {
             r.table[9001] = holding(OWNER, HELD, 100000);
             return uint64_t{100000 + HELD};
         },
         9001, HELD / (BUDGET / 2), FIRST},
        {"the first socket of a program started as root that took the owner's ids",
         [](ScriptedReader& r) {
             r.table[9002] = holding(0, 1, 9000);
             r.table[9002].startTime = 77;
             r.youngStarts.insert(77);
             return uint64_t{9003};
         },
         9002, 1, FIRST},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        startAfresh();
        reader->table[HOLDER] = holding(OWNER, HELD, 1000000);
        for (int pid = 100; pid < 100 + FOREIGN; ++pid) {
            reader->table[pid] = holding(SOMEONE_ELSE, 2, 10000 * static_cast<uint64_t>(pid));
            reader->table[pid].startTime = 5; // all young
        }
        reader->youngStarts.insert(5);
        // All read once: the holder's last socket found, and one held nowhere refused.
        ASSERT_EQ(answer(1000000 + 3 + HELD - 1, OWNER, HOLDER), HOLDER);
        ASSERT_EQ(answer(424242, OWNER, HOLDER), 0);

        const uint64_t asked = test.arrange(*reader);
        if (test.holder == 9002) {
            // Read while it runs as root, then it takes the owner's ids under the same start.
            EXPECT_EQ(answer(asked, OWNER, HOLDER, 1), NOT_YET);
            reader->table[9002].uid = OWNER;
        }
        Reads most;
        int turns = 0;
        EXPECT_EQ(answer(asked, OWNER, HOLDER, 100000, &most, &turns), test.holder);
        EXPECT_LE(turns, test.turns);
        EXPECT_LE(most.links, BUDGET);
        EXPECT_LE(most.processes, 4);
        EXPECT_LE(most.listed, static_cast<size_t>(BUDGET * 8));
        EXPECT_LE(first.links, test.firstLinks);
        EXPECT_LE(first.processes, FIRST / 3 + 1);
        EXPECT_LE(first.listed, static_cast<size_t>(FIRST * 8));
    }
}

// A child forked as root takes its user's ids under the same start time: read while young, its
// users are read again until it has settled, and then no more.
TEST_F(SocketHolders, AChildThatTookItsUsersIdsAfterItWasFirstReadIsItsUsers) {
    reader->table[10] = holding(SOMEONE_ELSE, 1, 500);
    reader->table[20] = holding(0, 0, 0);
    reader->table[20].startTime = 7;
    reader->youngStarts.insert(7);
    ASSERT_EQ(answer(999, SOMEONE_ELSE), 0); // reads the child's users while it is root
    reader->table[20] = holding(OWNER, 1, 700);
    reader->table[20].startTime = 7;
    EXPECT_EQ(answer(703, OWNER), 20);

    reader->youngStarts.clear();
    ASSERT_EQ(answer(998, OWNER), 0);
    const int readSettled = reader->usersRead[20];
    ASSERT_EQ(answer(997, OWNER), 0);
    EXPECT_EQ(reader->usersRead[20], readSettled);
}

// Among many young processes of root's, a child that takes the owner's ids after it was read is
// not taken for one that holds nothing: its socket is found, never refused.
TEST_F(SocketHolders, AChildTakingItsUsersIdsAmongManyOfRootsIsFoundNotRefused) {
    reader->table[10] = holding(OWNER, 1, 50);
    for (int pid = 100; pid < 160; ++pid) {
        reader->table[pid] = holding(0, 0, 0);
        reader->table[pid].startTime = 7;
    }
    reader->youngStarts.insert(7);
    ASSERT_EQ(answer(53, OWNER), 10);
    ASSERT_EQ(answer(999, OWNER), 0); // reads them all for their users while they are root
    reader->table[120] = holding(OWNER, 1, 700);
    reader->table[120].startTime = 7;
    EXPECT_EQ(answer(703, OWNER), 120);
}

// A young process that does not run as root can take another user's ids only by an exec: its
// users are read once, not at every look-up while it is young.
TEST_F(SocketHolders, AYoungProcessNotRunningAsRootIsReadForItsUsersOnce) {
    for (int pid = 100; pid < 200; ++pid) {
        reader->table[pid] = holding(SOMEONE_ELSE, 1, 1000 * static_cast<uint64_t>(pid));
        reader->table[pid].startTime = 5;
    }
    reader->youngStarts.insert(5);
    reader->table[10] = holding(OWNER, 1, 50);
    ASSERT_EQ(answer(53, OWNER), 10);
    ASSERT_EQ(answer(999, OWNER), 0);
    for (int pid = 100; pid < 200; ++pid)
        EXPECT_EQ(reader->usersRead[pid], 1) << pid;
}

// A socket opened at a number that was free when the process was read, below others it held, is
// found.
TEST_F(SocketHolders, ASocketAtANumberFreeWhenTheProcessWasListedIsFound) {
    reader->table[10] = holding(OWNER, 200, 500);
    reader->table[10].descriptors.erase(50);
    ASSERT_EQ(answer(650, OWNER, 10), 10);
    reader->table[10].descriptors[50] = 9000;
    EXPECT_EQ(answer(9000, OWNER, 10, 200 / (BUDGET / 4)), 10);
}

// A socket seen before in a process is that process's only for the user it runs as.
TEST_F(SocketHolders, AnInodeSeenBeforeIsAnsweredOnlyWithAProcessOfTheUserAsked) {
    reader->table[10] = holding(SOMEONE_ELSE, 1, 500);
    ASSERT_EQ(answer(503, SOMEONE_ELSE), 10);
    EXPECT_EQ(answer(503, OWNER), 0);
    EXPECT_EQ(answer(503, OWNER, 10), 0);
    // A later process given the same pid is read afresh.
    reader->table[10] = holding(OWNER, 1, 500);
    reader->table[10].startTime = 2;
    EXPECT_EQ(answer(503, OWNER), 10);
}

// A process that changed its users since it was read is not answered for the user it was.
TEST_F(SocketHolders, AnAnswersUsersAreReadAgain) {
    reader->table[10] = holding(OWNER, 2, 500);
    ASSERT_EQ(answer(503, OWNER, 10), 10);
    reader->table[10].uid = SOMEONE_ELSE;
    reader->table[10].descriptors[5] = 777;
    EXPECT_EQ(answer(777, OWNER, 10), 0);
    EXPECT_EQ(answer(777, SOMEONE_ELSE, 10), 10);
}

// A process's users are read once while it runs: a look-up of the owner's reads no other user's
// process again.
TEST_F(SocketHolders, AnotherUsersProcessesAreReadForTheirUsersOnce) {
    for (int pid = 100; pid < 200; ++pid)
        reader->table[pid] = holding(SOMEONE_ELSE, 2, 1000 * static_cast<uint64_t>(pid));
    reader->table[10] = holding(OWNER, 2, 50);
    ASSERT_EQ(answer(53, OWNER), 10);
    ASSERT_EQ(answer(999, OWNER), 0); // after a pass through all processes
    reader->usersRead.clear();
    reader->table[300] = holding(OWNER, 2, 70);
    EXPECT_EQ(answer(73, OWNER, 10), 300);
    EXPECT_EQ(reader->usersRead, (std::map<int, int>{{300, 1}}));
}

// Once pids are given round again, the processes started since the last look-up are listed alone,
// not the older ones above them.
TEST_F(SocketHolders, AfterPidsGoRoundANewProcessIsListedWithoutTheOlderOnesAbove) {
    for (int pid = 1000; pid < 1400; ++pid)
        reader->table[pid] = holding(SOMEONE_ELSE, 1, 1000 * static_cast<uint64_t>(pid));
    reader->table[20] = holding(OWNER, 1, 50);
    reader->lastPid = 20;
    holders = std::make_unique<platform::SocketHolders>(reader, BUDGET);
    ASSERT_EQ(answer(53, OWNER), 20);
    reader->table[21] = holding(OWNER, 1, 70);
    reader->lastPid = 21;
    Reads most;
    EXPECT_EQ(answer(73, OWNER, 20, 1, &most), 21);
    EXPECT_LE(first.listed, 2u);
}

} // namespace

namespace {

// Root starting short-lived processes faster than look-ups read them leaves no process unread for
// ever: the owner's program started among them is found while more keep starting, whether its
// entry told its user when listed or it still ran as root then (a child forked by root, young).
TEST_F(SocketHolders, AProgramStartedAmongProcessesStartedWithoutPauseIsFound) {
    static constexpr int EACH_LOOK = 12; // started between two look-ups: more than one reads
    static constexpr int LIVES = 3;      // look-ups each lives for
    for (const bool forkedByRoot : {false, true}) {
        SCOPED_TRACE(forkedByRoot ? "forked by root" : "its own user's");
        startAfresh();
        reader->youngStarts.insert(7);
        int pid = 1000;
        std::deque<int> living;
        const auto start = [&] {
            for (int each = 0; each < EACH_LOOK; ++each) {
                reader->table[pid] = holding(0, 0, 0);
                reader->table[pid].startTime = 7;
                living.push_back(pid);
                reader->lastPid = pid++;
            }
            for (; living.size() > LIVES * EACH_LOOK; living.pop_front())
                reader->table.erase(living.front());
        };
        start();
        const int program = pid;
        reader->lastPid = pid++;
        start();
        reader->table[program] = holding(forkedByRoot ? 0 : OWNER, 1, 70000);
        reader->table[program].startTime = 7;
        int holder = NOT_YET;
        for (int look = 0; look < 1000 && holder == NOT_YET; ++look) {
            start();
            holder = holders->holderOf(70003, OWNER);
            reader->table[program].uid = OWNER;
        }
        EXPECT_EQ(holder, program);
    }
}

} // namespace
