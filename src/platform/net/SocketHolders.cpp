#include "platform/net/SocketHolders.h"

#include <algorithm>
#include <unordered_set>

namespace platform {

namespace {

// Descriptors read from where a process's last socket was found before all of its descriptors are.
constexpr int NEAR = 4;

} // namespace

SocketHolders::SocketHolders(std::shared_ptr<DescriptorReader> reader) : reader(std::move(reader)) {}

int SocketHolders::holderOf(uint64_t inode, uint32_t uid, int likely) {
    if (inode == 0)
        return 0;
    if (const auto at = seen.find(inode); at != seen.end()) {
        const auto [pid, fd] = at->second;
        if (reader->socketInode(pid, fd) == inode)
            return pid;
    }
    if (likely > 0 && holds(likely, inode, false))
        return likely;
    const std::vector<int> running = reader->processes();
    const std::unordered_set<int> alive(running.begin(), running.end());
    std::vector<int> ended;
    for (const auto& [pid, process] : processes)
        if (alive.count(pid) == 0)
            ended.push_back(pid);
    for (const int pid : ended)
        forget(pid);
    std::vector<int> own;
    if (likely > 0 && alive.count(likely) != 0 && reader->runsAs(likely, uid))
        own.push_back(likely);
    for (const int pid : running)
        if (pid != likely && reader->runsAs(pid, uid))
            own.push_back(pid);
    for (const int pid : own)
        if (pid != likely && holds(pid, inode, false))
            return pid;
    // The processes holding least are read whole first: a new program's socket is found without
    // reading again all that a large holder of the same user holds.
    std::stable_sort(own.begin(), own.end(), [this](int a, int b) {
        return processes[a].byDescriptor.size() < processes[b].byDescriptor.size();
    });
    for (const int pid : own)
        if (holds(pid, inode, true))
            return pid;
    return 0;
}

bool SocketHolders::holds(int pid, uint64_t inode, bool everywhere) {
    Process& process = processes[pid];
    const int from = process.lastFound;
    for (int fd = from; fd < from + NEAR; ++fd)
        if (readDescriptor(pid, process, fd, inode))
            return true;
    if (!everywhere)
        return false;
    const std::vector<int> numbers = reader->descriptors(pid);
    // Those above the last socket found first: a program's new descriptors most often lie there.
    const auto above = std::lower_bound(numbers.begin(), numbers.end(), from + NEAR);
    for (auto it = above; it != numbers.end(); ++it)
        if (readDescriptor(pid, process, *it, inode))
            return true;
    for (auto it = numbers.begin(); it != above && *it < from; ++it)
        if (readDescriptor(pid, process, *it, inode))
            return true;
    return false;
}

bool SocketHolders::readDescriptor(int pid, Process& process, int fd, uint64_t inode) {
    const uint64_t found = reader->socketInode(pid, fd);
    auto held = process.byDescriptor.find(fd);
    const uint64_t before = held == process.byDescriptor.end() ? 0 : held->second;
    if (before != found) {
        if (const auto at = seen.find(before); before != 0 && at != seen.end() && at->second.first == pid)
            seen.erase(at);
        if (found == 0)
            process.byDescriptor.erase(held);
        else
            process.byDescriptor[fd] = found;
        if (found != 0)
            seen[found] = {pid, fd};
    }
    if (found != inode)
        return false;
    process.lastFound = fd;
    return true;
}

void SocketHolders::forget(int pid) {
    const auto found = processes.find(pid);
    if (found == processes.end())
        return;
    for (const auto& [fd, inode] : found->second.byDescriptor)
        if (const auto at = seen.find(inode); at != seen.end() && at->second.first == pid)
            seen.erase(at);
    processes.erase(found);
}

} // namespace platform
