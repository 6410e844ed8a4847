// test-label: unit
// The blocks local connections hold their bytes in: given back, they are kept for the next taker
// up to the pool's bound, and freed beyond it.
#include "qrtp/tunnel/OutputBlockPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

TEST(OutputBlockPool, KeepsGivenBlocksUpToItsBoundAndHandsThemOutAgain) {
    OutputBlockPool pool(3);
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 5; ++i) {
        blocks.push_back(pool.take());
        std::memset(blocks.back(), i, OutputBlockPool::BLOCK_BYTES); // all of it is usable
    }
    EXPECT_EQ(pool.lent(), 5u);
    EXPECT_EQ(pool.idle(), 0u);
    for (uint8_t* block : blocks)
        pool.give(block);
    EXPECT_EQ(pool.lent(), 0u);
    EXPECT_EQ(pool.idle(), 3u) << "blocks beyond the bound are freed";

    const std::set<uint8_t*> given(blocks.begin(), blocks.end());
    std::vector<uint8_t*> again;
    for (int i = 0; i < 4; ++i)
        again.push_back(pool.take());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(given.count(again[i]), 1u) << "a kept block is reused before fresh memory";
    EXPECT_EQ(pool.idle(), 0u);
    EXPECT_EQ(pool.lent(), 4u);
    for (uint8_t* block : again)
        pool.give(block);
}

TEST(OutputBlockPool, ABoundOfNoneKeepsNothing) {
    OutputBlockPool pool(0);
    pool.give(pool.take());
    EXPECT_EQ(pool.idle(), 0u);
    EXPECT_EQ(pool.lent(), 0u);
}

} // namespace
