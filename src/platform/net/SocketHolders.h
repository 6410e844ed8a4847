#pragma once

#include "platform/net/DescriptorReader.h"

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

// Finds the process holding a socket, by the socket's inode and owner, from what each process's
// descriptors held when last read. Reading every descriptor of every process for each socket costs
// what the machine holds, and one user holding thousands of sockets would make each of his
// connections cost that much. What was read is kept per process, so a socket seen before is one
// read away; a new one is looked for first where that process's last one was found and just above
// it, where a program's next socket most often lands, then among the numbers above those the
// process held when last read, and only then among all up to the highest, which may since hold
// another socket. Each process's users are kept with its start time, so only the processes of the
// socket's owner are read: another user's holdings cost nothing. A number is read once while its
// process runs, and again only within a look-up's budget: past it the numbers read before wait for
// the owner's next look-up, which goes on where this one stopped, so a socket held nowhere costs at
// most the budget. Every answer is the descriptor read again, of a process of the user asked for,
// so what is kept only says where to look. A socket whose every holder runs as another user than
// the one that made it (passed over a local socket) is not found.
class SocketHolders {
public:
    // Descriptors one look-up reads at most: a few milliseconds.
    static constexpr int kBudget = 512;
    // What holderOf gives when its budget ran out before it read all the owner's descriptors.
    static constexpr int kNotYet = -1;

    explicit SocketHolders(std::shared_ptr<DescriptorReader> reader = std::make_shared<DescriptorReader>(),
                           int budget = kBudget);
    virtual ~SocketHolders() = default;

    // A process of the user `uid` holding the socket, `likely` (a process of that user's recent
    // sockets, 0 for none) looked at first; 0 when none holds it, kNotYet when the budget ran out
    // first. Virtual so that tests count it.
    virtual int holderOf(uint64_t inode, uint32_t uid, int likely = 0);

private:
    struct Process {
        uint64_t startTime = 0;
        std::vector<uint32_t> users;
        // Read again while the process may still be taking its user's ids.
        bool usersSettled = false;
        // The sockets its descriptors held when read: number and inode.
        std::map<int, uint64_t> byDescriptor;
        // Whether its descriptors were listed once; after that, new numbers are looked for above
        // the highest one held.
        bool listed = false;
        int highest = -1;
        int lastFound = 0;
        // Where the reading again of numbers read before goes on.
        int resumeAt = 0;
    };

    // The process, its users read when it is new, its pid names a later process or it was young when
    // they were read; none when it ended.
    Process* known(int pid);
    bool runsAs(int pid, uint32_t uid);
    bool nearLast(int pid, Process& process, uint64_t inode, int& budget);
    // Reads the numbers the process holds that were not read before: all it holds at the first
    // look, whatever the budget, then those above the highest it held, within the budget left.
    bool unread(int pid, Process& process, uint64_t inode, int& left);
    // Reads again the numbers up to the highest held, from where the last look-up stopped, within
    // the budget left.
    bool again(int pid, Process& process, uint64_t inode, int& left);
    bool readDescriptor(int pid, Process& process, int fd, uint64_t inode);
    void forget(int pid);

    std::shared_ptr<DescriptorReader> reader;
    const int budget;
    std::unordered_map<int, Process> processes;
    // Where each inode was last seen: process and descriptor.
    std::unordered_map<uint64_t, std::pair<int, int>> seen;
};

} // namespace platform
