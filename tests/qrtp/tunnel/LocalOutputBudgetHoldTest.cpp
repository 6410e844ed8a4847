// test-label: unit
// An append past the memory budget on an engine thread holds that engine's reading, wakes the
// owners of the buffers so they spill, and the memory falling back within the budget releases
// the hold and wakes the engine. Anywhere else an append only reports the budget spent.
#include "base/threads/ScopedLock.h"
#include "base/threads/SimpleMutex.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "platform/net/EventWaker.h"
#include "qrtp/engine/ReadHold.h"
#include "qrtp/tunnel/LocalOutputBudget.h"
#include "qrtp/tunnel/LocalOutputBuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr uint64_t kMemory = 64 * 1024;

class BudgetHold : public testing::Test {
protected:
    void TearDown() override { ReadHold::setForThisThread(nullptr); }
    bool append(LocalOutputBuffer& output, size_t size) {
        const std::vector<uint8_t> bytes(size, 'x');
        ScopedLock guard(&lock);
        return output.append(bytes.data(), bytes.size(), 1);
    }
    bool spill(LocalOutputBuffer& output) {
        ScopedLock guard(&lock);
        return output.spill(guard, &lock);
    }
    static bool signalled(platform::EventWaker& waker) {
        const bool was = waker.wait(0);
        waker.clear();
        return was;
    }

    ScopedAmbrelRoot root; // the spill file's folder
    SimpleMutex lock;
    platform::EventWaker engineWake;
    platform::EventWaker ownerWake;
    platform::EventWaker otherOwnerWake;
    LocalOutputBudget budget{kMemory, 16 << 20};
};

TEST_F(BudgetHold, AnAppendPastTheBudgetHoldsTheEngineUntilASpillBringsItBack) {
    const auto hold = std::make_shared<ReadHold>(&engineWake);
    ReadHold::setForThisThread(hold);
    LocalOutputBuffer output(budget, &ownerWake);
    LocalOutputBuffer other(budget, &otherOwnerWake);
    EXPECT_TRUE(append(output, kMemory)) << "past the spill mark: the owner should spill";
    EXPECT_FALSE(hold->engaged()) << "within the budget";
    EXPECT_FALSE(signalled(ownerWake));

    EXPECT_TRUE(append(other, 1));
    EXPECT_TRUE(hold->engaged());
    EXPECT_TRUE(signalled(ownerWake)) << "the memory is this owner's: it must spill";
    EXPECT_TRUE(signalled(otherOwnerWake));
    EXPECT_FALSE(signalled(engineWake));

    EXPECT_TRUE(append(other, 1)) << "a second append still reports the budget spent";
    EXPECT_FALSE(signalled(ownerWake)) << "the owners were woken once for the hold";

    ASSERT_TRUE(spill(output));
    EXPECT_FALSE(hold->engaged());
    EXPECT_TRUE(signalled(engineWake)) << "the engine reads again";
}

TEST_F(BudgetHold, AHoldOfAGoneBudgetOrEngineEndsQuietly) {
    const auto hold = std::make_shared<ReadHold>(&engineWake);
    ReadHold::setForThisThread(hold);
    {
        LocalOutputBudget small(1, 16 << 20);
        LocalOutputBuffer output(small, nullptr);
        EXPECT_TRUE(append(output, 2));
        EXPECT_TRUE(hold->engaged());
        ScopedLock guard(&lock);
        output.clear(); // below the budget again: released at once
        EXPECT_FALSE(hold->engaged());
        EXPECT_TRUE(signalled(engineWake));
    }
    LocalOutputBudget small(1, 16 << 20);
    {
        LocalOutputBuffer output(small, nullptr);
        EXPECT_TRUE(append(output, 2));
        hold->detach(); // the engine went: a release wakes nothing
    }
    EXPECT_FALSE(hold->engaged()) << "the buffer gave its bytes back";
    EXPECT_FALSE(signalled(engineWake));
}

TEST_F(BudgetHold, AppendsOffAnEngineThreadHoldNothing) {
    LocalOutputBuffer output(budget, &ownerWake);
    EXPECT_TRUE(append(output, kMemory + 1));
    EXPECT_FALSE(signalled(ownerWake)) << "the caller decides whom to wake";
}

} // namespace
