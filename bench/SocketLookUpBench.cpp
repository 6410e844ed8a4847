// What finding the process behind a redirected socket costs the driver daemon, by how many sockets
// the owner's process holds (10 to 20,000): a child of another user (nobody, when run as root)
// holds them and opens one more per iteration, which SocketHolders then finds, the child's last
// process looked at first as the relay does. Beside it, for comparison, the plain way: every link of
// the process read until the socket's. Only the look-up is timed.
#include <benchmark/benchmark.h>

#include "platform/net/SocketHolders.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

constexpr uid_t kOwner = 65534;

// A child holding `held` sockets that opens one more at each ask and answers its inode.
class Holder {
public:
    explicit Holder(int held) {
        int ask[2];
        int answer[2];
        if (pipe2(ask, O_CLOEXEC) != 0 || pipe2(answer, O_CLOEXEC) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(ask[1]);
            close(answer[0]);
            // Room for the held sockets and an ask per iteration of a long run.
            const rlim_t room = static_cast<rlim_t>(held) + 200000;
            const rlimit limit{room, room};
            setrlimit(RLIMIT_NOFILE, &limit);
            if (geteuid() == 0 &&
                (setresgid(kOwner, kOwner, kOwner) != 0 || setresuid(kOwner, kOwner, kOwner) != 0))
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
    ~Holder() {
        close(asks);
        close(answers);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    uint64_t newSocket() {
        uint64_t inode = 0;
        pollfd entry{answers, POLLIN, 0};
        if (write(asks, "s", 1) != 1 || poll(&entry, 1, 30000) != 1 ||
            read(answers, &inode, sizeof inode) != sizeof inode)
            return 0;
        return inode;
    }
    uint32_t owner() const { return geteuid() == 0 ? kOwner : geteuid(); }

    pid_t pid = -1;

private:
    int asks = -1;
    int answers = -1;
};

// Every link of the process read until the socket's.
bool readsEveryLinkUntil(int pid, uint64_t inode) {
    platform::DescriptorReader reader;
    for (const int fd : reader.descriptors(pid))
        if (reader.socketInode(pid, fd) == inode)
            return true;
    return false;
}

template <bool kept> void lookUp(benchmark::State& state) {
    Holder holder(static_cast<int>(state.range(0)));
    platform::SocketHolders holders;
    // The first look at the process reads all it holds, once.
    if (holder.pid <= 0 || holders.holderOf(holder.newSocket(), holder.owner(), holder.pid) != holder.pid) {
        state.SkipWithError("the holding process did not start or its socket was not found");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const uint64_t inode = holder.newSocket();
        state.ResumeTiming();
        const bool found = kept ? holders.holderOf(inode, holder.owner(), holder.pid) == holder.pid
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
BENCHMARK(BM_SocketLookUpKeptPerProcess)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(20000)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketLookUpReadingEveryLink)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(20000)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

} // namespace
