#pragma once

#include "platform/files/SpillFile.h"
#include "qrtp/tunnel/OutputBlockPool.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class LocalOutputBudget;
class ScopedLock;
class SimpleMutexInterface;
namespace platform {
class EventWaker;
}

// Bytes from the Access Point waiting for a local socket that has not taken them yet, in order:
// the head being written, then what was spilled to a file, then the tail the engine thread
// appends to. The engine thread only appends, under the owner's lock; the owner's thread does
// everything else, and lets its lock go around every system call (the socket, the spill file):
// the engine thread never touches the head or the file. Every byte counts against the process's
// LocalOutputBudget. It holds no memory while empty, so idle connections cost nothing. Head and tail
// are chains of blocks from an OutputBlockPool, never sharing one, so bytes are copied once on
// their way in and moved between head, file and tail without copying.
class LocalOutputBuffer {
public:
    enum class Result { Drained, Waiting, Failed };

    // Written to one socket per call before the caller's other connections have their turn: a
    // reader as fast as the engine would otherwise keep the thread to itself.
    static constexpr size_t TURN_BYTES = 1 << 20;
    // Taken back from the spill file at least, even past the memory budget, so that a reader goes
    // on: what a refill may put past the budget.
    static constexpr size_t TIGHT_REFILL_BYTES = 16 * 1024;

    // wake: the owner's wake-up, signalled when the budget marks this buffer to be ended.
    LocalOutputBuffer(LocalOutputBudget& budget, platform::EventWaker* wake,
                      OutputBlockPool& pool = OutputBlockPool::process(), size_t turnBytes = TURN_BYTES);
    ~LocalOutputBuffer();
    LocalOutputBuffer(const LocalOutputBuffer&) = delete;
    LocalOutputBuffer& operator=(const LocalOutputBuffer&) = delete;

    // Engine thread, under the owner's lock; now: monotonic milliseconds. True when the process is
    // past its spill mark: the owner should spill; past the budget itself the engine also reads no
    // more until it has (LocalOutputBudget::holdReading).
    bool append(const uint8_t* data, size_t size, int64_t now);

    // Owner's thread; guard holds lock once and is let go around the system calls. Writes what the
    // socket takes without waiting, up to a turn's worth (Waiting after it, so that the caller serves
    // its other connections before this one's next turn); Failed sets error. written, when given,
    // gets the bytes written.
    Result writeTo(int socket, int64_t now, ScopedLock& guard, SimpleMutexInterface* lock, uint32_t& error,
                   uint64_t* written = nullptr);
    // Owner's thread, as writeTo: moves what waits in memory to the spill file, about atMost bytes
    // (whole batches; the rest stays in memory). False when the disk budget has no room or the file
    // cannot take it (what was not written stays in memory).
    bool spill(ScopedLock& guard, SimpleMutexInterface* lock, uint64_t atMost = UINT64_MAX);
    // Owner's thread, under the lock: drops everything.
    void clear();

    // Any thread; exact under the owner's lock.
    bool empty() const { return behind() == 0; }
    uint64_t behind() const { return heldMemory.load() + heldDisk.load(); }
    uint64_t inMemory() const { return heldMemory.load(); }
    uint64_t spilled() const { return heldDisk.load(); }
    // The budget chose it to be ended (both budgets are spent and it is furthest behind).
    bool ended() const { return endedByBudget.load(); }
    void markEnded();
    // The owner's wake-up (may be null).
    platform::EventWaker* owner() const { return wake; }
    // Since when the program has taken nothing while bytes waited for it; 0 while empty.
    int64_t waitingSince() const { return since; }
    // The socket could not be written before now (no socket yet): the wait counts from here.
    void restartWait(int64_t now);

private:
    struct Block {
        uint8_t* bytes;
        size_t size; // filled
    };
    using Chain = std::vector<Block>;

    bool refill(ScopedLock& guard, SimpleMutexInterface* lock, uint32_t& error);
    void countMemory(size_t now);
    // Gives the blocks of chain from the first on back to the pool and lets go of the chain.
    void giveBack(Chain& chain, size_t first);
    void putHeadBack();

    LocalOutputBudget& budget;
    OutputBlockPool& pool;
    platform::EventWaker* const wake;
    const size_t turnBytes;
    Chain head;               // being written; the engine never touches it
    size_t first = 0;         // blocks of head before it are written and given back
    size_t start = 0;         // bytes of head[first] before it are written
    platform::SpillFile file; // after head, before tail; the owner's thread only
    Chain tail;               // appended by the engine thread
    size_t tailBytes = 0;
    int64_t since = 0;
    size_t counted = 0; // memory as last told to the budget
    std::atomic<uint64_t> heldMemory{0};
    std::atomic<uint64_t> heldDisk{0};
    std::atomic<bool> endedByBudget{false};
};
