#include "base/threads/ScopedLock.h"
#include "base/threads/SimpleMutex.h"
#include "base/threads/StaticMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Counts lock depth so tests can see exactly how often a guard locked and unlocked.
struct CountingMutex : SimpleMutexInterface {
    void lock() override { ++depth; }
    void unlock() override { --depth; }
    int depth = 0;
};

TEST(ScopedLock, UnlockEarlyThenScopeEndUnlocksOnce) {
    CountingMutex m;
    {
        ScopedLock guard(&m);
        EXPECT_EQ(m.depth, 1);
        guard.unlock();
        guard.unlock();
        EXPECT_EQ(m.depth, 0);
    }
    EXPECT_EQ(m.depth, 0);
}

TEST(ScopedLock, RelockAfterUnlockHoldsOnceAndHandsOver) {
    CountingMutex first, second;
    {
        ScopedLock guard(&first);
        guard.unlock();
        guard.relock(&first);
        EXPECT_EQ(first.depth, 1);
        guard.relock(&second);
        EXPECT_EQ(first.depth, 0);
        EXPECT_EQ(second.depth, 1);
    }
    EXPECT_EQ(second.depth, 0);
}

TEST(SimpleMutex, ReentrantOwnerHoldsOtherThreadsUntilFullyUnlocked) {
    SimpleMutex mutex;
    std::atomic<bool> entered{false};
    mutex.lock();
    mutex.lock();
    std::thread other([&] {
        ScopedLock guard(&mutex);
        entered = true;
    });
    mutex.unlock();
    // Still held once: the other thread cannot have entered. Checking after its join proves order.
    const bool enteredWhileHeld = entered.load();
    mutex.unlock();
    other.join();
    EXPECT_FALSE(enteredWhileHeld);
    EXPECT_TRUE(entered.load());
}

constinit StaticMutex lateMutex;

struct LockAtExit {
    ~LockAtExit() {
        // Runs during static destruction; the static mutex must still work.
        lateMutex.lock();
        lateMutex.unlock();
    }
} lockAtExit;

TEST(StaticMutex, UsableAsAConstantInitialisedStatic) {
    ScopedLock guard(&lateMutex);
    ScopedLock again(&lateMutex);
    SUCCEED();
}

} // namespace
