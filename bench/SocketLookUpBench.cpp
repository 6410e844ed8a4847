// What finding the process behind a redirected socket costs the driver daemon, by how many sockets
// the owner's process holds (10 to 18,000, below the 20,000 descriptors a process may hold here): a child of
// another user (nobody; root only) holds them and opens one more per iteration, which SocketHolders then
// finds, the child looked at first as the relay does. Beside it, for comparison, the plain way: every link of
// the process read until the socket's. Then the cases an attacker chooses, with 18,000 held: a new socket at
// a number just freed among those held (reuse), a socket no process holds (miss), and a new program's first
// socket while 4,000 idle processes of another user run (first socket). Goal: each within twice the
// next-number case. A look-up that ran out of its budget before finding the socket counts in "not yet" (its
// owner's next look-up goes on). Only the look-up is timed. Built beside the tests (-DAMBREL_BENCH=ON on a
// build with tests): the child is theirs.
#include <benchmark/benchmark.h>

#include "fixtures/network/SocketHoldingChild.h"
#include "platform/net/SocketHolders.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

constexpr uid_t kOwner = 65534;
constexpr uid_t kSomeoneElse = 4253;
constexpr int kHeld = 18000;
constexpr int kForeignProcesses = 4000;

// Every link of the process read until the socket's.
bool readsEveryLinkUntil(int pid, uint64_t inode) {
    platform::DescriptorReader reader;
    for (const int fd : reader.descriptors(pid))
        if (reader.socketInode(pid, fd) == inode)
            return true;
    return false;
}

// Processes of the user that wait, holding nothing, until killed with this object.
struct IdleProcesses {
    IdleProcesses(uid_t user, int count) {
        for (int index = 0; index < count; ++index) {
            const pid_t pid = fork();
            if (pid == 0) {
                if (setresgid(user, user, user) == 0 && setresuid(user, user, user) == 0)
                    pause();
                _exit(0);
            }
            if (pid < 0)
                break;
            pids.push_back(pid);
        }
    }
    ~IdleProcesses() {
        for (const pid_t pid : pids)
            kill(pid, SIGKILL);
        for (const pid_t pid : pids)
            waitpid(pid, nullptr, 0);
    }
    std::vector<pid_t> pids;
};

bool asRoot(benchmark::State& state) {
    if (geteuid() == 0)
        return true;
    state.SkipWithError("reading another user's descriptors needs root");
    return false;
}

// The holder with its sockets, read once by the look-up.
bool firstLook(benchmark::State& state, SocketHoldingChild& holder, platform::SocketHolders& holders) {
    if (holder.pid > 0 && holders.holderOf(holder.newSocket(), kOwner, holder.pid) == holder.pid)
        return true;
    state.SkipWithError("the holding process did not start or its socket was not found");
    return false;
}

template <bool kept> void lookUp(benchmark::State& state) {
    if (!asRoot(state))
        return;
    SocketHoldingChild holder(kOwner, static_cast<int>(state.range(0)));
    platform::SocketHolders holders;
    if (!firstLook(state, holder, holders))
        return;
    for (auto _ : state) {
        state.PauseTiming();
        const uint64_t inode = holder.newSocket();
        state.ResumeTiming();
        const bool found = kept ? holders.holderOf(inode, kOwner, holder.pid) == holder.pid
                                : readsEveryLinkUntil(holder.pid, inode);
        if (!found) {
            state.SkipWithError("a socket was not found");
            break;
        }
    }
}

void BM_SocketLookUpKeptPerProcess(benchmark::State& state) {
    lookUp<true>(state);
}
void BM_SocketLookUpReadingEveryLink(benchmark::State& state) {
    lookUp<false>(state);
}

// A new socket at a number just freed among those held.
void BM_SocketLookUpReusedNumber(benchmark::State& state) {
    if (!asRoot(state))
        return;
    SocketHoldingChild holder(kOwner, kHeld);
    platform::SocketHolders holders;
    if (!firstLook(state, holder, holders))
        return;
    int notYet = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const uint64_t inode = holder.reusedSocket();
        state.ResumeTiming();
        notYet += holders.holderOf(inode, kOwner, holder.pid) == platform::SocketHolders::kNotYet ? 1 : 0;
    }
    state.counters["not yet"] = notYet;
}

// A socket no process holds.
void BM_SocketLookUpHeldNowhere(benchmark::State& state) {
    if (!asRoot(state))
        return;
    SocketHoldingChild holder(kOwner, kHeld);
    platform::SocketHolders holders;
    if (!firstLook(state, holder, holders))
        return;
    uint64_t missing = uint64_t{1} << 40;
    for (auto _ : state) {
        if (holders.holderOf(++missing, kOwner, holder.pid) > 0) {
            state.SkipWithError("a socket held nowhere was found");
            break;
        }
    }
}

// A new program's first socket, the owner's large holder looked at first, while another user's idle
// processes run.
void BM_SocketLookUpFirstSocketOfANewProgram(benchmark::State& state) {
    if (!asRoot(state))
        return;
    IdleProcesses idle(kSomeoneElse, kForeignProcesses);
    if (idle.pids.size() != static_cast<size_t>(kForeignProcesses)) {
        state.SkipWithError("the idle processes did not start");
        return;
    }
    SocketHoldingChild holder(kOwner, kHeld);
    platform::SocketHolders holders;
    if (!firstLook(state, holder, holders))
        return;
    for (auto _ : state) {
        state.PauseTiming();
        auto program = std::make_unique<SocketHoldingChild>(kOwner, 0);
        const uint64_t inode = program->newSocket();
        state.ResumeTiming();
        if (holders.holderOf(inode, kOwner, holder.pid) != program->pid) {
            state.SkipWithError("a new program's socket was not found");
            break;
        }
        state.PauseTiming();
        program.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_SocketLookUpKeptPerProcess)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(kHeld)
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketLookUpReadingEveryLink)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(kHeld)
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketLookUpReusedNumber)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketLookUpHeldNowhere)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketLookUpFirstSocketOfANewProgram)->Iterations(50)->Unit(benchmark::kMicrosecond);

} // namespace
