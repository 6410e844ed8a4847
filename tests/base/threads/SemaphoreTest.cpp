/*
 * Checks the counting, blocking and time-outs of Semaphore and of the platform's NativeSemaphore.
 * A successful wait takes one from the count and a post adds one up to the maximum, so wait(0),
 * which does not block, can show that nothing is left.
 */
#include "base/threads/Semaphore.h"
#include "platform/process/NativeSemaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

TEST(Semaphore, InitialCountIsTakenThenWaitTimesOut) {
    Semaphore semaphore(2);
    EXPECT_TRUE(semaphore.wait(0));
    EXPECT_TRUE(semaphore.wait(0));
    EXPECT_FALSE(semaphore.wait(0));
    EXPECT_FALSE(semaphore.wait(1));
}

TEST(Semaphore, PostWakesAThreadBlockedInWait) {
    Semaphore semaphore(0);
    // Tells only that the thread is running, not that it already blocks. A post that comes first
    // stays in the count, so either order passes.
    std::promise<void> waiting;
    std::future<void> woken = std::async(std::launch::async, [&] {
        waiting.set_value();
        semaphore.wait();
    });
    waiting.get_future().wait();
    semaphore.post();
    ASSERT_EQ(woken.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(semaphore.wait(0));
}

TEST(Semaphore, PostsAboveTheMaximumAreLost) {
    // One below the maximum, so only the first of three posts counts.
    Semaphore semaphore(Semaphore::maximumCount - 1);
    semaphore.post();
    semaphore.post(); // lost
    semaphore.post(); // lost
    for (int32_t i = 0; i < Semaphore::maximumCount; ++i)
        ASSERT_TRUE(semaphore.wait(0)) << "at " << i;
    EXPECT_FALSE(semaphore.wait(0));
}

TEST(Semaphore, EveryPostOfSeveralThreadsIsCounted) {
    constexpr int posters = 4, postsEach = 2000;
    Semaphore semaphore(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < posters; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < postsEach; ++i)
                semaphore.post();
        });
    // Takes 4 * 2000 = 8000 posts while the threads still run; a lost post would leave this loop
    // waiting.
    for (int i = 0; i < posters * postsEach; ++i)
        semaphore.wait();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(semaphore.wait(0));
}

TEST(NativeSemaphore, CountsAreKeptWithinZeroAndTheMaximum) {
    struct Case {
        int32_t initial, maximum, expected;
    };
    // An initial count outside the range is moved to its nearest end, 5 to 3 and -1 to 0. A
    // maximum of 0 still leaves a count of 1.
    const Case cases[] = {{0, 3, 0}, {2, 3, 2}, {3, 3, 3}, {5, 3, 3}, {-1, 3, 0}, {1, 0, 1}};
    for (const Case& c : cases) {
        platform::NativeSemaphore semaphore(c.initial, c.maximum);
        EXPECT_EQ(semaphore.count(), c.expected) << c.initial << "/" << c.maximum;
    }
}

TEST(NativeSemaphore, PostAtTheMaximumFailsAndLeavesTheCount) {
    platform::NativeSemaphore semaphore(0, 2);
    EXPECT_TRUE(semaphore.post());
    EXPECT_TRUE(semaphore.post());
    EXPECT_FALSE(semaphore.post());
    EXPECT_EQ(semaphore.count(), 2);
    // Taking one makes room, so the next post succeeds again.
    semaphore.wait();
    EXPECT_EQ(semaphore.count(), 1);
    EXPECT_TRUE(semaphore.post());
}

TEST(NativeSemaphore, HugeAndNegativeTimeOutsAreSafe) {
    platform::NativeSemaphore semaphore(1, 1);
    EXPECT_TRUE(semaphore.wait(INT64_MAX)); // count available: no wait, no overflow
    // The single count is gone by now, so a negative time-out must return false and not wait for
    // ever.
    EXPECT_FALSE(semaphore.wait(-5));
    EXPECT_FALSE(semaphore.wait(INT64_MIN));
}

} // namespace
