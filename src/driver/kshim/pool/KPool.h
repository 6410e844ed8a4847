#pragma once

// The kernel's pool: every failable allocation of the shim and of the driver comes from here.
// Bytes and blocks are counted per tag, so a test sees what a driver leaks under its tag, and the
// k-th allocation from a chosen moment can be made to fail, so a test can walk every path where
// the kernel runs out of memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace kshim {

class KPool {
public:
    static KPool& instance();

    // nullptr when the allocation was chosen to fail.
    void* allocate(size_t bytes, uint32_t tag);
    // A block that is not from the pool, freed twice, or freed under another tag is a halt.
    void release(void* block, uint32_t tag);
    void release(void* block);

    uint64_t bytesUnder(uint32_t tag) const;
    uint64_t blocksUnder(uint32_t tag) const;
    // Failable allocations asked for since the process started (failed ones included).
    uint64_t allocationCount() const;
    // The k-th allocation from now fails (1: the next one); 0 fails none. Only that one fails.
    void failAllocation(uint64_t k);
    // Called with the tag on the allocating thread before each failable allocation, outside the
    // pool's lock; empty calls none. Lets a test run another processor's work at the moment a
    // driver allocates.
    void observeAllocations(std::function<void(uint32_t tag)> observer);

private:
    struct TagCount {
        uint64_t bytes = 0;
        uint64_t blocks = 0;
    };

    mutable std::mutex mutex;
    std::map<uint32_t, TagCount> counts;
    uint64_t allocations = 0;
    uint64_t failingAllocation = 0;
    std::function<void(uint32_t tag)> observer;
};

} // namespace kshim
