#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// What SocketHolders reads of other processes, from /proc: their ids, their users and their
// descriptors. The listings go on from a position an earlier one gave, so that a caller reads a long
// one a part at a time. Tests put a counting or scripted one in its place. Reading other users'
// processes needs root. /proc and the last pid given are kept open, as a look-up reads them every
// time: one caller at a time, as a listing of /proc moves its position.
class DescriptorReader {
public:
    // A running process, with what tells it from a later one given its pid while both are listed.
    struct Listed {
        int pid = 0;
        uint64_t identity = 0;
        long at = 0;   // where a listing from it begins
        long next = 0; // where the listing goes on after it; past the last, where it ends
    };
    // A descriptor with the inode of the socket it holds, 0 for anything else.
    struct Held {
        int fd = 0;
        uint64_t inode = 0;
        long next = 0;
    };

    DescriptorReader();
    virtual ~DescriptorReader();
    DescriptorReader(const DescriptorReader&) = delete;
    DescriptorReader& operator=(const DescriptorReader&) = delete;
    // At most `most` running processes, ascending, from `position` (0 for the first).
    virtual std::vector<Listed> processesFrom(long position, size_t most);
    // The pid given last, to a process or a thread; 0 when not known.
    virtual int lastProcessId();
    // The user the process's entry belongs to: its effective user, or root when it may not be
    // read; -1 when it has ended.
    virtual int64_t effectiveUser(int pid);
    // The process's real, effective, saved and file-system user ids; none when it has ended.
    virtual std::vector<uint32_t> users(int pid);
    // When the process started; 0 when it has ended.
    virtual uint64_t startTime(int pid);
    // Whether a process that started at `startTime` is still young enough to be changing its users:
    // a child forked as root takes its user's ids (setuid, exec) in its first moments, under the
    // same start time.
    virtual bool mayStillChangeUsers(uint64_t startTime);
    // How many descriptors the process holds; 0 when it has ended or the system does not tell.
    virtual int descriptorCount(int pid);
    // At most `most` of the process's descriptors, ascending, from `position` (0 for the first), each
    // read, up to the one holding the socket `sought` when it is among them; false when the process
    // has ended.
    virtual bool descriptorsFrom(int pid, long position, size_t most, uint64_t sought,
                                 std::vector<Held>& held);
    // The inode of the socket the descriptor holds; 0 when it holds no socket or is not there.
    virtual uint64_t socketInode(int pid, int fd);

private:
    int proc = -1;
    int lastPid = -1;
};

} // namespace platform
