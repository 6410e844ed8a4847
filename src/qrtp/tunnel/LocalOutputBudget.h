#pragma once

#include "base/threads/SimpleMutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class LocalOutputBuffer;
class ReadHold;
class ScopedLock;
class SimpleMutexInterface;

// What the local connections of the process's tunnels may hold, together, for programs that have
// not read it yet. Past the memory budget the tunnel threads move what waits to spill files, up to
// the disk budget; only when both are spent is a connection ended, the one furthest behind first.
// A program that is merely slow is never cut while there is room: the Access Point cannot be
// told to send one channel slower, so the bytes must be kept or the connection lost. What stops
// the memory from passing its budget is the engine: an append past it holds the engine thread's
// reading (ReadHold) until the tunnel threads have spilled below it again, and a refill from a
// spill file takes only what the budget has room for, but for the least that lets a reader go
// on. So the memory held passes the budget by at most one record per engine thread and
// LocalOutputBuffer::TIGHT_REFILL_BYTES per reader refilled while past it (until the next spill
// puts it back).
class LocalOutputBudget {
public:
    // Enough for many fast connections to never touch the disk; a stopped reader's backlog goes to
    // the page cache and the disk instead.
    static constexpr uint64_t DEFAULT_MEMORY_BYTES = 64ULL << 20;
    // Room for one large download into a reader that stalls for the whole time-out; the file
    // system's own free space bounds it too (a write that fails counts as the budget spent).
    static constexpr uint64_t DEFAULT_DISK_BYTES = 4ULL << 30;

    LocalOutputBudget(uint64_t memoryBytes, uint64_t diskBytes);
    // Releases the holds still waiting for it.
    ~LocalOutputBudget();
    LocalOutputBudget(const LocalOutputBudget&) = delete;
    LocalOutputBudget& operator=(const LocalOutputBudget&) = delete;

    // The process's budget: sizes in MiB from the user's settings (HKCU Software\Tarnhollow\Ambrel,
    // DWORD values "TunnelMemoryBudgetMB" and "TunnelDiskBudgetMB"; 0 or absent: the defaults),
    // read once.
    static LocalOutputBudget& process();

    uint64_t memoryLimit() const { return memoryBytes; }
    uint64_t diskLimit() const { return diskBytes; }
    uint64_t memoryInUse() const { return memoryUsed.load(); }
    uint64_t diskInUse() const { return diskUsed.load(); }
    uint64_t peakMemory() const { return memoryPeak.load(); }
    uint64_t peakDisk() const { return diskPeak.load(); }
    bool overMemory() const { return memoryUsed.load() > memoryBytes; }
    // Past this mark, an eighth below the budget, the tunnel threads spill, a portion per pass
    // between their sockets' turns, so that the engine seldom meets the budget itself and a tunnel
    // thread never spends long on the file while its fast readers wait.
    bool pastSpillMark() const { return memoryUsed.load() > memoryBytes - memoryBytes / 8; }
    // Spilled at most by one relieve call: a millisecond or so of writing, so that the thread's other
    // connections wait no longer for their turn (beside a stopped reader at 4 MiB a pass, each new
    // connection's first exchange took 12 ms instead of under one).
    static constexpr uint64_t RELIEF_BYTES = 1 << 20;

    // The owner's thread, guard holding the owner's lock once: while the process is past its spill
    // mark, spills up to RELIEF_BYTES of the owner's buffers, first those whose programs have taken
    // nothing for longest, then the largest (true when it stopped there: the owner should call
    // again after its sockets' turn); when the disk budget is spent too,
    // has the connection furthest behind ended.
    bool relieve(std::vector<LocalOutputBuffer*> buffers, ScopedLock& guard, SimpleMutexInterface* ownerLock);

    // For LocalOutputBuffer.
    void enroll(LocalOutputBuffer* account);
    void leave(LocalOutputBuffer* account);
    void memoryGrew(uint64_t bytes);
    void memoryShrank(uint64_t bytes);
    // Past the memory budget, on an engine thread: that engine reads nothing more until the
    // memory in use is back within the budget, and every owner is woken to spill. Elsewhere
    // (a test's own thread) nothing happens.
    void holdReading();
    // False, taking nothing, when the disk budget has no room for them.
    bool takeDisk(uint64_t bytes);
    void giveDisk(uint64_t bytes) { diskUsed -= bytes; }
    // Both budgets are spent: the account furthest behind is marked to be ended and its owner
    // woken, unless one marked earlier has not let go of its bytes yet.
    void endFurthestBehind();

private:
    const uint64_t memoryBytes;
    const uint64_t diskBytes;
    std::atomic<uint64_t> memoryUsed{0};
    std::atomic<uint64_t> memoryPeak{0};
    std::atomic<uint64_t> diskUsed{0};
    std::atomic<uint64_t> diskPeak{0};
    void releaseHolds();

    std::atomic<bool> holding{false}; // holds is not empty
    SimpleMutex lock;                 // guards accounts and holds
    std::set<LocalOutputBuffer*> accounts;
    std::vector<std::shared_ptr<ReadHold>> holds;
};
