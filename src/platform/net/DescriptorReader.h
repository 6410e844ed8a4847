#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// What SocketHolders reads of other processes, from /proc: their ids, their users and their
// descriptors. Tests put a counting or scripted one in its place. Reading other users' processes
// needs root.
class DescriptorReader {
public:
    virtual ~DescriptorReader() = default;
    // Every running process.
    virtual std::vector<int> processes();
    // The process's real, effective, saved and file-system user ids; none when it has ended.
    virtual std::vector<uint32_t> users(int pid);
    // When the process started, which tells it from a later one given its pid; 0 when it has ended.
    virtual uint64_t startTime(int pid);
    // Whether a process that started at `startTime` is still young enough to be changing its users:
    // a child forked as root takes its user's ids (setuid, exec) in its first moments, under the
    // same start time.
    virtual bool mayStillChangeUsers(uint64_t startTime);
    // The process's descriptor numbers, ascending; none when it has ended.
    virtual std::vector<int> descriptors(int pid);
    // The inode of the socket the descriptor holds; 0 when it holds no socket or is not there.
    virtual uint64_t socketInode(int pid, int fd);
};

} // namespace platform
