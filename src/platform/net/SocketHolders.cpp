#include "platform/net/SocketHolders.h"

#include <algorithm>
#include <unordered_set>

namespace platform {

namespace {

// Descriptors read from where a process's last socket was found before all of its descriptors are.
constexpr int NEAR = 4;

} // namespace

SocketHolders::SocketHolders(std::shared_ptr<DescriptorReader> reader, int budget)
    : reader(std::move(reader)), budget(budget) {}

SocketHolders::Process* SocketHolders::known(int pid) {
    const uint64_t started = reader->startTime(pid);
    if (started == 0) {
        forget(pid);
        return nullptr;
    }
    auto found = processes.find(pid);
    if (found != processes.end() && found->second.startTime == started) {
        Process& process = found->second;
        if (!process.usersSettled) {
            process.usersSettled = !reader->mayStillChangeUsers(started);
            process.users = reader->users(pid);
        }
        return &process;
    }
    forget(pid);
    Process process;
    process.startTime = started;
    process.usersSettled = !reader->mayStillChangeUsers(started);
    process.users = reader->users(pid);
    return &processes.emplace(pid, std::move(process)).first->second;
}

bool SocketHolders::runsAs(int pid, uint32_t uid) {
    const auto found = processes.find(pid);
    return found != processes.end() && std::find(found->second.users.begin(), found->second.users.end(),
                                                 uid) != found->second.users.end();
}

int SocketHolders::holderOf(uint64_t inode, uint32_t uid, int likely) {
    if (inode == 0)
        return 0;
    int left = budget;
    if (const auto at = seen.find(inode); at != seen.end()) {
        const auto [pid, fd] = at->second;
        if (known(pid) != nullptr && runsAs(pid, uid) && reader->socketInode(pid, fd) == inode)
            return pid;
    }
    if (likely > 0) {
        Process* process = known(likely);
        if (process != nullptr && runsAs(likely, uid) && nearLast(likely, *process, inode, left))
            return likely;
    }
    // Only a pid not listed before, or one that was young when read, is read for its users: one
    // still listed is the process it was.
    const std::vector<int> running = reader->processes();
    const std::unordered_set<int> alive(running.begin(), running.end());
    std::vector<int> ended;
    for (const auto& [pid, process] : processes)
        if (alive.count(pid) == 0)
            ended.push_back(pid);
    for (const int pid : ended)
        forget(pid);
    std::vector<int> own;
    for (const int pid : running) {
        const auto kept = processes.find(pid);
        if ((kept == processes.end() || !kept->second.usersSettled) && known(pid) == nullptr)
            continue;
        if (runsAs(pid, uid))
            own.push_back(pid);
    }
    for (const int pid : own) {
        if (pid == likely)
            continue;
        Process* process = known(pid);
        if (process != nullptr && nearLast(pid, *process, inode, left))
            return pid;
    }
    // The processes holding least are read first: a new program's socket is found without reading
    // again all that a large holder of the same user holds.
    std::stable_sort(own.begin(), own.end(), [this](int a, int b) {
        return processes[a].byDescriptor.size() < processes[b].byDescriptor.size();
    });
    // Numbers never read are read whatever the budget: each is read once while its process runs.
    std::vector<int> read;
    for (const int pid : own) {
        const auto found = processes.find(pid);
        if (found == processes.end())
            continue; // ended meanwhile
        read.push_back(pid);
        if (unread(pid, found->second, inode, left))
            return pid;
    }
    for (const int pid : read)
        if (again(pid, processes[pid], inode, left))
            return pid;
    return left <= 0 ? kNotYet : 0;
}

bool SocketHolders::nearLast(int pid, Process& process, uint64_t inode, int& left) {
    const int from = process.lastFound;
    for (int fd = from; fd < from + NEAR && left > 0; ++fd, --left)
        if (readDescriptor(pid, process, fd, inode))
            return true;
    return false;
}

bool SocketHolders::unread(int pid, Process& process, uint64_t inode, int& left) {
    if (!process.listed) {
        process.listed = true;
        for (const int fd : reader->descriptors(pid)) {
            process.highest = std::max(process.highest, fd);
            if (process.byDescriptor.count(fd) == 0 && readDescriptor(pid, process, fd, inode))
                return true;
        }
        return false;
    }
    // A program's new descriptors take the lowest free numbers: past those it holds, a few empty
    // ones in a row end them.
    for (int fd = process.highest + 1, empty = 0; empty < NEAR && left > 0; ++fd, --left) {
        if (readDescriptor(pid, process, fd, inode))
            return true;
        if (process.byDescriptor.count(fd) == 0) {
            ++empty;
        } else {
            empty = 0;
            process.highest = fd;
        }
    }
    return false;
}

bool SocketHolders::again(int pid, Process& process, uint64_t inode, int& left) {
    // Every number up to the highest, from where the last look-up stopped, round to it: a new
    // socket also lands in a number that was free when the process was listed.
    const int span = process.highest + 1;
    int fd = process.resumeAt < span ? process.resumeAt : 0;
    for (int step = 0; step < span; ++step) {
        if (left <= 0) {
            process.resumeAt = fd;
            return false;
        }
        --left;
        if (readDescriptor(pid, process, fd, inode)) {
            process.resumeAt = fd + 1;
            return true;
        }
        fd = fd + 1 < span ? fd + 1 : 0;
    }
    process.resumeAt = fd;
    return false;
}

bool SocketHolders::readDescriptor(int pid, Process& process, int fd, uint64_t inode) {
    const uint64_t found = reader->socketInode(pid, fd);
    const auto held = process.byDescriptor.find(fd);
    const bool read = held != process.byDescriptor.end();
    const uint64_t before = read ? held->second : 0;
    if (before != found) {
        if (const auto at = seen.find(before); before != 0 && at != seen.end() && at->second.first == pid)
            seen.erase(at);
        if (found != 0)
            seen[found] = {pid, fd};
    }
    // Only sockets are kept: a number that holds none is read again like one never read.
    if (found == 0)
        process.byDescriptor.erase(fd);
    else
        process.byDescriptor[fd] = found;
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
        if (const auto at = seen.find(inode); inode != 0 && at != seen.end() && at->second.first == pid)
            seen.erase(at);
    processes.erase(found);
}

} // namespace platform
