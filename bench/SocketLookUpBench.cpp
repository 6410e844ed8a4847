// What finding the process behind a redirected socket costs the driver daemon, by how many sockets
// the owner's process holds (10 to 18,000, below the 20,000 descriptors a process may hold here): a child of
// another user (root only) holds them and opens one more per iteration, which SocketHolders then
// finds, the child looked at first as the relay does. Beside it, for comparison, the plain way: every link of
// the process read until the socket's. Then the cases an attacker chooses, with 18,000 held: a new socket at
// a number just freed among those held (reuse), a socket no process holds (miss), and a new program's first
// socket (python3, just started) while 4,000 idle processes of another user run (first socket). Goal: each
// within twice the next-number case, per look-up. In those cases an iteration is one look-up, and one that
// ran out of its budget ("not yet") is asked again at the next, as the relay does at its owner's next turn;
// "answers" counts those that ended. Only the look-ups are timed, and the bench forks nothing between them.
// Last, what the kernel alone asks for a new program's first socket (its entry and its socket's link,
// reached for the first time): the floor of the first-socket case, whatever the look-up does.
// Built beside the tests (-DAMBREL_BENCH=ON on a build with tests): the child is theirs.
#include <benchmark/benchmark.h>

#include "fixtures/network/SocketHoldingChild.h"
#include "platform/net/SocketHolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Users no test takes: tests run beside benches, and their processes of the owner's user would be
// read as his new programs.
constexpr uid_t kOwner = 4260;
constexpr uid_t kSomeoneElse = 4261;
constexpr int kHeld = 18000;
constexpr int kForeignProcesses = 4000;

// Every link of the process read, by its whole path, until the socket's.
bool readsEveryLinkUntil(int pid, uint64_t inode) {
    platform::DescriptorReader reader;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* entries = opendir(folder.c_str());
    if (entries == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(entries))
        if (entry->d_name[0] != '.' && reader.socketInode(pid, std::atoi(entry->d_name)) == inode) {
            found = true;
            break;
        }
    closedir(entries);
    return found;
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

struct Asked {
    uint64_t inode = 0;
    int holder = 0; // the expected answer
};

constexpr int ANSWER_WAIT_MS = 30000; // a guard against hanging, not a timing

// A new program of the owner's: it makes a socket, writes its inode and waits.
constexpr const char* kProgram = "import os, signal, socket\n"
                                 "held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                 "os.write(1, b'%d\\n' % os.fstat(held.fileno()).st_ino)\n"
                                 "signal.pause()\n";

// The program started as a launcher starts one, its output a pipe to us: none when it did not answer.
Asked startProgram() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return Asked();
    const pid_t pid = fork();
    if (pid == 0) {
        if (dup2(out[1], STDOUT_FILENO) == STDOUT_FILENO && setresgid(kOwner, kOwner, kOwner) == 0 &&
            setresuid(kOwner, kOwner, kOwner) == 0)
            execl("/usr/bin/python3", "python3", "-c", kProgram, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    Asked started{0, pid};
    char text[32] = {};
    pollfd entry{out[0], POLLIN, 0};
    if (pid > 0 && poll(&entry, 1, ANSWER_WAIT_MS) == 1 && read(out[0], text, sizeof text - 1) > 0)
        started.inode = std::strtoull(text, nullptr, 10);
    close(out[0]);
    return started;
}

void end(pid_t pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Starts the owner's new programs, one at a time, from a process of its own: a fork by the bench
// would share its memory with the child, and the look-up timed next would pay for copying each page
// it writes, which the daemon, forking nothing, never does. Each is a program just started (exec'd),
// holding its three standard descriptors and the socket it made, as a launcher leaves it: not what
// the bench's runner left open, so that it measures the same wherever it runs.
class ProgramStarter {
public:
    ProgramStarter() {
        int ask[2];
        int answer[2];
        if (pipe2(ask, O_CLOEXEC) != 0 || pipe2(answer, O_CLOEXEC) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            const unsigned low = static_cast<unsigned>(std::min(ask[0], answer[1]));
            const unsigned high = static_cast<unsigned>(std::max(ask[0], answer[1]));
            close_range(3, low - 1, 0);
            close_range(low + 1, high - 1, 0);
            close_range(high + 1, ~0U, 0);
            pid_t program = -1;
            char byte = 0;
            while (read(ask[0], &byte, 1) == 1) {
                end(program);
                const Asked started = startProgram();
                program = started.holder;
                if (write(answer[1], &started, sizeof started) != sizeof started)
                    break;
            }
            end(program);
            _exit(0);
        }
        close(ask[0]);
        close(answer[1]);
        asks = ask[1];
        answers = answer[0];
    }
    ~ProgramStarter() {
        close(asks);
        close(answers);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
    ProgramStarter(const ProgramStarter&) = delete;
    ProgramStarter& operator=(const ProgramStarter&) = delete;

    // The one started before ends first; none when the starter did not answer.
    Asked next() {
        Asked started;
        const char byte = 's';
        pollfd entry{answers, POLLIN, 0};
        if (write(asks, &byte, 1) != 1 || poll(&entry, 1, ANSWER_WAIT_MS) != 1 ||
            read(answers, &started, sizeof started) != sizeof started || started.inode == 0)
            return Asked();
        return started;
    }

private:
    pid_t pid = -1;
    int asks = -1;
    int answers = -1;
};

bool asRoot(benchmark::State& state) {
    if (geteuid() == 0)
        return true;
    state.SkipWithError("reading another user's descriptors needs root");
    return false;
}

// What `call` gives, the iteration's time its own: what readies its socket (the child's, a fork) is
// not timed.
template <typename Call> auto timed(benchmark::State& state, Call call) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = call();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return result;
}

// The look-up asked until it answers, as the owner's turns would.
int answerOf(platform::SocketHolders& holders, uint64_t inode, int likely) {
    int answer = platform::SocketHolders::kNotYet;
    while (answer == platform::SocketHolders::kNotYet)
        answer = holders.holderOf(inode, kOwner, likely);
    return answer;
}

// The holder with its sockets, read once by the look-up, untimed.
bool firstLook(benchmark::State& state, SocketHoldingChild& holder, platform::SocketHolders& holders) {
    if (holder.pid > 0 && answerOf(holders, holder.newSocket(), holder.pid) == holder.pid)
        return true;
    state.SkipWithError("the holding process did not start or its socket was not found");
    return false;
}

// Each iteration one look-up, the holder looked at first; `ask` gives the next socket once the one
// before was answered.
template <typename Ask>
void turnByTurn(benchmark::State& state, platform::SocketHolders& holders, int likely, Ask ask) {
    Asked asked;
    int answers = 0;
    int notYet = 0;
    for (auto _ : state) {
        if (asked.inode == 0)
            asked = ask();
        if (asked.inode == 0) {
            state.SkipWithError("the socket to look for was not made");
            break;
        }
        const int answer = timed(state, [&] { return holders.holderOf(asked.inode, kOwner, likely); });
        if (answer == platform::SocketHolders::kNotYet) {
            ++notYet;
            continue;
        }
        if (answer != asked.holder) {
            state.SkipWithError("a look-up answered another process");
            break;
        }
        ++answers;
        asked = Asked();
    }
    state.counters["answers"] = answers;
    state.counters["not yet"] = notYet;
}

template <bool kept> void lookUp(benchmark::State& state) {
    if (!asRoot(state))
        return;
    SocketHoldingChild holder(kOwner, static_cast<int>(state.range(0)));
    platform::SocketHolders holders;
    if (!firstLook(state, holder, holders))
        return;
    for (auto _ : state) {
        const uint64_t inode = holder.newSocket();
        const bool found = timed(state, [&] {
            return kept ? holders.holderOf(inode, kOwner, holder.pid) == holder.pid
                        : readsEveryLinkUntil(holder.pid, inode);
        });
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
    turnByTurn(state, holders, holder.pid, [&] { return Asked{holder.reusedSocket(), holder.pid}; });
}

// A socket no process holds, until it is refused.
void BM_SocketLookUpHeldNowhere(benchmark::State& state) {
    if (!asRoot(state))
        return;
    SocketHoldingChild holder(kOwner, kHeld);
    platform::SocketHolders holders;
    if (!firstLook(state, holder, holders))
        return;
    uint64_t missing = uint64_t{1} << 40;
    turnByTurn(state, holders, holder.pid, [&] { return Asked{++missing, 0}; });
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
    ProgramStarter starter;
    SocketHoldingChild holder(kOwner, kHeld);
    platform::SocketHolders holders;
    if (!firstLook(state, holder, holders))
        return;
    turnByTurn(state, holders, holder.pid, [&] { return starter.next(); });
}

// What the kernel alone asks of any look-up of a new program's first socket: its process's entry
// and its socket's descriptor, each reached for the first time (what that first reach costs is most
// of the case above), under the same load.
void BM_FirstReachOfANewProgramsSocket(benchmark::State& state) {
    if (!asRoot(state))
        return;
    IdleProcesses idle(kSomeoneElse, kForeignProcesses);
    ProgramStarter starter;
    for (auto _ : state) {
        const Asked started = starter.next();
        if (started.inode == 0) {
            state.SkipWithError("the program did not start");
            break;
        }
        const std::string entry = "/proc/" + std::to_string(started.holder);
        const bool reached = timed(state, [&] {
            struct stat about {};
            char link[64];
            return stat(entry.c_str(), &about) == 0 &&
                   readlink((entry + "/fd/3").c_str(), link, sizeof link) > 0;
        });
        if (!reached) {
            state.SkipWithError("the program's entry or socket was not there");
            break;
        }
    }
}

BENCHMARK(BM_SocketLookUpKeptPerProcess)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(kHeld)
    ->Iterations(500)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketLookUpReadingEveryLink)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(kHeld)
    ->Iterations(500)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketLookUpReusedNumber)->Iterations(5000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketLookUpHeldNowhere)->Iterations(5000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketLookUpFirstSocketOfANewProgram)
    ->Iterations(500)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstReachOfANewProgramsSocket)->Iterations(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
