// test-label: unit race
#include "driver/kshim/sync/KEvent.h"
#include "driver/kshim/base/NtStatus.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <thread>

namespace kshim::test {
namespace {

bool readable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(KEvent, StateShowsOnTheEventfd) {
    auto* event = new KEvent(NotificationEvent, false);
    EXPECT_FALSE(readable(event->fileDescriptor(), 0));
    EXPECT_EQ(KeSetEvent(event, 0, false), 0);
    EXPECT_TRUE(readable(event->fileDescriptor(), 0));
    EXPECT_EQ(KeSetEvent(event, 0, false), 1);
    EXPECT_EQ(KeReadStateEvent(event), 1);
    // A notification event stays set for every waiter until cleared.
    const LONGLONG poll = 0;
    EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, false, &poll), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, false, &poll), STATUS_SUCCESS);
    EXPECT_EQ(KeResetEvent(event), 1);
    EXPECT_FALSE(readable(event->fileDescriptor(), 0));
    EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, false, &poll), STATUS_TIMEOUT);
    ObDereferenceObject(event);
}

TEST(KEvent, SynchronizationEventSatisfiesOneWait) {
    auto* event = new KEvent(SynchronizationEvent, true);
    const LONGLONG poll = 0;
    EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, false, &poll), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, false, &poll), STATUS_TIMEOUT);
    ObDereferenceObject(event);
}

TEST(KEvent, SettingWakesAThreadBlockedInPoll) {
    auto* event = new KEvent();
    std::atomic<bool> woke{false};
    std::thread controller([&] {
        // Blocks until set: the bound is only a guard against a hang.
        woke = readable(event->fileDescriptor(), 30000);
    });
    KeSetEvent(event, 0, false);
    controller.join();
    EXPECT_TRUE(woke.load());
    ObDereferenceObject(event);
}

TEST(KEvent, OneOfManyWaitersTakesASynchronizationEvent) {
    auto* event = new KEvent(SynchronizationEvent, false);
    std::atomic<int> satisfied{0};
    std::thread waiters[3];
    for (std::thread& waiter : waiters)
        waiter = std::thread([&] {
            if (event->wait(1000))
                ++satisfied;
        });
    KeSetEvent(event, 0, false);
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(satisfied.load(), 1);
    ObDereferenceObject(event);
}

} // namespace
} // namespace kshim::test
