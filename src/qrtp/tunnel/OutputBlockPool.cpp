/*
 * Hands out fixed-size blocks from a free list and takes them back, falling through to the heap
 * when the list is empty or already full. One lock covers the list and the count of lent blocks,
 * while new and delete run after it is released.
 */
#include "qrtp/tunnel/OutputBlockPool.h"

#include "base/threads/ScopedLock.h"

OutputBlockPool::OutputBlockPool(size_t idleBlocks) : idleBlocks(idleBlocks) {
    // With the bound reserved up front, push_back in give never reallocates, so nothing is
    // allocated under the lock there.
    free.reserve(idleBlocks);
}

OutputBlockPool::~OutputBlockPool() {
    for (uint8_t* block : free)
        delete[] block;
}

OutputBlockPool& OutputBlockPool::process() {
    // Never destroyed: buffers may give blocks back while the process ends.
    static OutputBlockPool* pool = new OutputBlockPool(DEFAULT_IDLE_BLOCKS);
    return *pool;
}

uint8_t* OutputBlockPool::take() {
    {
        ScopedLock guard(&lock);
        ++out;
        if (!free.empty()) {
            uint8_t* block = free.back();
            free.pop_back();
            return block;
        }
    }
    return new uint8_t[BLOCK_BYTES];
}

void OutputBlockPool::give(uint8_t* block) {
    {
        ScopedLock guard(&lock);
        --out;
        if (free.size() < idleBlocks) {
            free.push_back(block);
            return;
        }
    }
    delete[] block;
}

size_t OutputBlockPool::idle() const {
    ScopedLock guard(&lock);
    return free.size();
}

size_t OutputBlockPool::lent() const {
    ScopedLock guard(&lock);
    return out;
}
