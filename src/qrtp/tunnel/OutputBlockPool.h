#pragma once

#include "base/threads/SimpleMutex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Fixed-size blocks for the bytes local connections hold, kept for reuse once given back, up to a
// bound: the first touch of a fresh page costs far more than copying into one already touched, so
// memory that is freed and taken again for every refill or spill is what slows a busy tunnel down.
// Blocks past the bound are freed. Any thread.
class OutputBlockPool {
public:
    // A busy connection keeps up to three blocks partly used (the head's first being written, its
    // last when a refill came short, the tail's last being appended to) beside the bytes the budget
    // counts: small blocks keep that within 48 KiB per connection. Writes to the socket gather
    // several blocks.
    static constexpr size_t BLOCK_BYTES = 16 * 1024;
    // Enough to take a few busy connections' churn without fresh pages: 4 MiB.
    static constexpr size_t DEFAULT_IDLE_BLOCKS = 256;

    explicit OutputBlockPool(size_t idleBlocks);
    ~OutputBlockPool();
    OutputBlockPool(const OutputBlockPool&) = delete;
    OutputBlockPool& operator=(const OutputBlockPool&) = delete;

    static OutputBlockPool& process();

    // BLOCK_BYTES of memory, never null.
    uint8_t* take();
    void give(uint8_t* block);
    // Kept for reuse.
    size_t idle() const;
    // Taken and not given back yet.
    size_t lent() const;

private:
    const size_t idleBlocks;
    mutable SimpleMutex lock; // guards free and out
    std::vector<uint8_t*> free;
    size_t out = 0;
};
