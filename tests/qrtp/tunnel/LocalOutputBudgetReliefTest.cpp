// test-label: unit
// Past the memory budget the tunnel spills the program that has taken nothing for longest first,
// not the one that keeps up, which would then read back from the file what it was about to take.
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

INSTANTIATE_TEST_SUITE_P(
    Orders, BudgetRelief,
    testing::Values(Relief{{"keepsUp", 5000, 150 * 1024}, {"stalled", 1000, 100 * 1024}, "stalled"},
                    Relief{{"stalled", 1000, 100 * 1024}, {"keepsUp", 5000, 150 * 1024}, "stalled"},
                    Relief{{"smaller", 1000, 100 * 1024}, {"larger", 1000, 150 * 1024}, "larger"}));

} // namespace
