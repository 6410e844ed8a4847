// test-label: unit
// Past the memory budget the tunnel spills the program that has taken nothing for longest first,
// not the one that keeps up, which would then read back from the file what it was about to take;
// and a portion per call, not a whole backlog at once.
#include "base/threads/ScopedLock.h"
#include "base/threads/SimpleMutex.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "qrtp/tunnel/LocalOutputBudget.h"
#include "qrtp/tunnel/LocalOutputBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Reader {
    const char* name;
    int64_t since; // when its program last took bytes
    size_t held;
};

struct Relief {
    Reader first;
    Reader second;
    const char* spilled; // the name of the one spilled
};

class BudgetRelief : public testing::TestWithParam<Relief> {
protected:
    ScopedAmbrelRoot root; // the spill file's folder
    SimpleMutex lock;
};

TEST_P(BudgetRelief, SpillsTheReaderWaitingLongestThenTheLargest) {
    const Relief& relief = GetParam();
    LocalOutputBudget budget(192 * 1024, 16 << 20);
    LocalOutputBuffer first(budget, nullptr);
    LocalOutputBuffer second(budget, nullptr);
    ScopedLock guard(&lock);
    for (auto [buffer, reader] : {std::pair{&first, relief.first}, std::pair{&second, relief.second}}) {
        const std::vector<uint8_t> bytes(reader.held, 'x');
        buffer->append(bytes.data(), bytes.size(), reader.since);
    }
    ASSERT_TRUE(budget.overMemory());
    budget.relieve({&first, &second}, guard, &lock);
    EXPECT_FALSE(budget.overMemory());
    const bool firstSpilled = first.spilled() > 0;
    EXPECT_NE(firstSpilled, second.spilled() > 0) << "one spill is enough";
    EXPECT_STREQ(firstSpilled ? relief.first.name : relief.second.name, relief.spilled);
}

// A stalled reader far past the mark is spilled a portion per call, so that the tunnel thread serves
// its sockets in between; the call says when more is to come.
TEST_F(BudgetRelief, ALargeBacklogIsSpilledAPortionPerCall) {
    constexpr uint64_t kPortion = LocalOutputBudget::RELIEF_BYTES;
    LocalOutputBudget budget(kPortion, 64 << 20);
    LocalOutputBuffer output(budget, nullptr);
    ScopedLock guard(&lock);
    const std::vector<uint8_t> bytes(5 * kPortion / 2, 'x');
    output.append(bytes.data(), bytes.size(), 1);
    std::vector<uint64_t> spilled;
    for (bool more = true; more && spilled.size() < 10;) {
        more = budget.relieve({&output}, guard, &lock);
        spilled.push_back(output.spilled());
    }
    ASSERT_EQ(spilled.size(), 2u) << "two portions bring it within the mark";
    EXPECT_GE(spilled[0], kPortion);
    EXPECT_LT(spilled[0], kPortion + kPortion / 4) << "a portion is about RELIEF_BYTES";
    EXPECT_FALSE(budget.pastSpillMark());
    EXPECT_EQ(output.spilled() + output.inMemory(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Orders, BudgetRelief,
    testing::Values(Relief{{"keepsUp", 5000, 150 * 1024}, {"stalled", 1000, 100 * 1024}, "stalled"},
                    Relief{{"stalled", 1000, 100 * 1024}, {"keepsUp", 5000, 150 * 1024}, "stalled"},
                    Relief{{"smaller", 1000, 100 * 1024}, {"larger", 1000, 150 * 1024}, "larger"}));

} // namespace
