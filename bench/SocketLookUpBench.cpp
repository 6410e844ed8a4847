// What finding the process behind a redirected socket costs the driver daemon, by how many sockets
// the owner's process holds (10 to 18,000, below the 20,000 descriptors a process may hold here): a child of
// another user (nobody; root only) holds them and opens one more per iteration, which SocketHolders then
// finds, the child looked at first as the relay does. Beside it, for comparison, the plain way: every link of
// the process read until the socket's. Only the look-up is timed. Built beside the tests (-DAMBREL_BENCH=ON
// on a build with tests): the child is theirs.
#include <benchmark/benchmark.h>

#include "fixtures/network/SocketHoldingChild.h"
#include "platform/net/SocketHolders.h"

#include <unistd.h>

namespace {

constexpr uid_t kOwner = 65534;

// Every link of the process read until the socket's.
bool readsEveryLinkUntil(int pid, uint64_t inode) {
    platform::DescriptorReader reader;
    for (const int fd : reader.descriptors(pid))
        if (reader.socketInode(pid, fd) == inode)
            return true;
    return false;
}

template <bool kept> void lookUp(benchmark::State& state) {
    if (geteuid() != 0) {
        state.SkipWithError("reading another user's descriptors needs root");
        return;
    }
    SocketHoldingChild holder(kOwner, static_cast<int>(state.range(0)));
    platform::SocketHolders holders;
    // The first look at the process reads all it holds, once.
    if (holder.pid <= 0 || holders.holderOf(holder.newSocket(), kOwner, holder.pid) != holder.pid) {
        state.SkipWithError("the holding process did not start or its socket was not found");
        return;
    }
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
BENCHMARK(BM_SocketLookUpKeptPerProcess)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(18000)
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketLookUpReadingEveryLink)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(18000)
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

} // namespace
