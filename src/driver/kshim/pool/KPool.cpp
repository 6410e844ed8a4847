/*
 * Serves allocations from malloc with a header in front of the caller's part that holds size, tag
 * and mark. Allocating fills the header and adds to the tag's counts; releasing checks the header,
 * takes the same amounts off and frees. One mutex guards the counts, the allocation number and the
 * observer, and it is let go while the observer runs.
 */
#include "driver/kshim/pool/KPool.h"

#include "driver/kshim/base/BugCheck.h"

#include <cstdlib>
#include <cstring>

namespace kshim {

namespace {

constexpr uint32_t liveBlockMark = 0x4C4F4F50;
constexpr uint32_t freedBlockMark = 0x44454144;

// Sixteen bytes, so the caller's part keeps the alignment malloc gives.
struct alignas(16) PoolBlockHeader {
    uint64_t size;
    uint32_t tag;
    uint32_t mark;
};

PoolBlockHeader* headerOf(void* block) {
    return static_cast<PoolBlockHeader*>(block) - 1;
}

} // namespace

KPool& KPool::instance() {
    static KPool pool;
    return pool;
}

void* KPool::allocate(size_t bytes, uint32_t tag) {
    // The observer is copied under the lock and called without it, so it can call back into the
    // pool without a deadlock. An allocation it makes takes its number before this one.
    std::function<void(uint32_t)> observing;
    {
        std::lock_guard<std::mutex> lock(mutex);
        observing = observer;
    }
    if (observing)
        observing(tag);
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++allocations;
        if (failingAllocation != 0 && allocations == failingAllocation) {
            failingAllocation = 0;
            return nullptr;
        }
    }
    auto* header = static_cast<PoolBlockHeader*>(std::malloc(sizeof(PoolBlockHeader) + bytes));
    if (header == nullptr)
        return nullptr;
    header->size = bytes;
    header->tag = tag;
    header->mark = liveBlockMark;
    std::lock_guard<std::mutex> lock(mutex);
    TagCount& count = counts[tag];
    // Counts the caller's bytes without the header; an allocation that failed does not get here.
    count.bytes += bytes;
    ++count.blocks;
    return header + 1;
}

void KPool::release(void* block, uint32_t tag) {
    if (block == nullptr)
        KeBugCheckEx(BAD_POOL_CALLER, "freeing a null pool block");
    PoolBlockHeader* header = headerOf(block);
    if (header->mark != liveBlockMark)
        KeBugCheckEx(BAD_POOL_CALLER, "freeing a pool block twice or one not from the pool");
    if (header->tag != tag)
        KeBugCheckEx(BAD_POOL_CALLER, "freeing a pool block under another tag");
    {
        std::lock_guard<std::mutex> lock(mutex);
        TagCount& count = counts[tag];
        count.bytes -= header->size;
        --count.blocks;
    }
    header->mark = freedBlockMark;
    std::free(header);
}

void KPool::release(void* block) {
    if (block == nullptr)
        KeBugCheckEx(BAD_POOL_CALLER, "freeing a null pool block");
    // Passing the header's own tag makes the tag check hold, whatever tag the block has.
    release(block, headerOf(block)->tag);
}

uint64_t KPool::bytesUnder(uint32_t tag) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = counts.find(tag);
    return found == counts.end() ? 0 : found->second.bytes;
}

uint64_t KPool::blocksUnder(uint32_t tag) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = counts.find(tag);
    return found == counts.end() ? 0 : found->second.blocks;
}

uint64_t KPool::allocationCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return allocations;
}

// The k-th is kept as an absolute number: after 10 allocations, k = 3 stores 13, and the 13th
// returns null. A new call replaces an earlier choice.
void KPool::failAllocation(uint64_t k) {
    std::lock_guard<std::mutex> lock(mutex);
    failingAllocation = k == 0 ? 0 : allocations + k;
}

void KPool::observeAllocations(std::function<void(uint32_t tag)> observing) {
    std::lock_guard<std::mutex> lock(mutex);
    observer = std::move(observing);
}

} // namespace kshim
