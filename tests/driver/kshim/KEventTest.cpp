// test-label: unit race
#include "driver/kshim/sync/KEvent.h"
#include "driver/kshim/base/NtStatus.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace kshim::test {
namespace {

// Checks that an event's state shows on an eventfd, so that a thread can wait for it with poll as
// well as with KeWaitForSingleObject. The helper polls without reading the counter, so looking at
// the descriptor does not change the event; a timeout of 0 just samples the state. Events are
// created with new and given up through ObDereferenceObject.
bool readable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(KEvent, AnEventOnACallersEventfdWakesThatCaller) {
    const int callers = eventfd(0, EFD_CLOEXEC); // blocking, as a caller may make it
    ASSERT_GE(callers, 0);
    // dup gives the event a descriptor of its own on the same counter. Setting the event therefore
    // shows on callers, and dropping the event leaves callers open.
    auto* event = new KEvent(NotificationEvent, dup(callers));
    EXPECT_FALSE(readable(callers, 0));
    KeSetEvent(event, 0, false);
    EXPECT_TRUE(readable(callers, 0));
    EXPECT_EQ(KeReadStateEvent(event), 1);
    KeClearEvent(event);
    EXPECT_FALSE(readable(callers, 0));
    KeClearEvent(event); // clearing a clear event does not block on the shared descriptor
    ObDereferenceObject(event);
    // The caller keeps its own descriptor.
    EXPECT_FALSE(readable(callers, 0));
    const uint64_t one = 1;
    // Adds 1 to the counter by hand, which proves that the descriptor still works after the event
    // is gone.
    EXPECT_EQ(write(callers, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_TRUE(readable(callers, 0));
    close(callers);
}

TEST(KEvent, StateShowsOnTheEventfd) {
    auto* event = new KEvent(NotificationEvent, false);
    EXPECT_FALSE(readable(event->fileDescriptor(), 0));
    // The result is the previous state: 0 for the first set, 1 for the second.
    EXPECT_EQ(KeSetEvent(event, 0, false), 0);
    EXPECT_TRUE(readable(event->fileDescriptor(), 0));
    EXPECT_EQ(KeSetEvent(event, 0, false), 1);
    EXPECT_EQ(KeReadStateEvent(event), 1);
    // A notification event stays set for every waiter until cleared.
    const LONGLONG poll = 0;
    // A timeout of zero tests the event without blocking, so a clear event gives STATUS_TIMEOUT at
    // once.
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
    // The successful wait consumes the state, so the second one finds the event clear.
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
    // The set may come before or after the thread enters poll. Both orders work, because the
    // descriptor stays readable until the event is cleared.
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
            // The wait needs a bound: one set releases one waiter, and the other two must time out
            // for the joins below to return.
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
