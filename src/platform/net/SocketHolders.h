#pragma once

#include "platform/net/DescriptorReader.h"

#include <cstdint>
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
// it, where a program's next socket most often lands, and only then in the rest of its descriptors,
// the processes holding least read first. Only the processes running as the socket's owner are
// looked at: another user's holdings cost nothing. Every answer is the descriptor read again, so
// what is kept only says where to look. A socket whose every holder runs as another user than the
// one that made it (passed over a local socket) is not found.
class SocketHolders {
public:
    explicit SocketHolders(std::shared_ptr<DescriptorReader> reader = std::make_shared<DescriptorReader>());
    virtual ~SocketHolders() = default;

    // A process of the user `uid` holding the socket, `likely` (a process of that user's recent
    // sockets, 0 for none) looked at first; 0 when none holds it. Virtual so that tests count it.
    virtual int holderOf(uint64_t inode, uint32_t uid, int likely = 0);

private:
    struct Process {
        std::unordered_map<int, uint64_t> byDescriptor; // the socket inode each descriptor held when read
        int lastFound = 0;
    };

    bool holds(int pid, uint64_t inode, bool everywhere);
    bool readDescriptor(int pid, Process& process, int fd, uint64_t inode);
    void forget(int pid);

    std::shared_ptr<DescriptorReader> reader;
    std::unordered_map<int, Process> processes;
    // Where each inode was last seen: process and descriptor.
    std::unordered_map<uint64_t, std::pair<int, int>> seen;
};

} // namespace platform
