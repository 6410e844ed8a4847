/*
 * Checks that signalling an EventWaker wakes threads blocked in poll or in its own wait, and that
 * it takes over an existing descriptor only if that is an eventfd. Where a second thread is
 * needed, std::async runs it and a future brings back what it saw. A signal is a lasting state,
 * not a pulse: it holds until clear, and waiting does not use it up. The threaded tests rely on
 * this, since a waiter that starts after the signal still returns.
 */
#include "platform/net/EventWaker.h"

#include "fixtures/process/DescriptorKinds.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <system_error>
#include <vector>

namespace {

constexpr auto patience = std::chrono::seconds(30); // a guard against hanging, not a timing

TEST(EventWaker, SignalWakesAThreadBlockedInPollBesideAQuietSocket) {
    platform::EventWaker waker;
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    std::promise<void> polling;
    // The result holds poll's return value first, then the returned events of the socket and of
    // the waker.
    std::future<std::vector<short>> woken = std::async(std::launch::async, [&] {
        pollfd set[2] = {{sockets[0], POLLIN, 0}, {waker.fileDescriptor(), POLLIN, 0}};
        // Set just before poll, so the signal may still arrive before the thread blocks; poll then
        // finds the waker readable and returns at once.
        polling.set_value();
        const int ready = poll(set, 2, -1);
        return std::vector<short>{static_cast<short>(ready), set[0].revents, set[1].revents};
    });
    polling.get_future().wait();
    waker.signal();
    ASSERT_EQ(woken.wait_for(patience), std::future_status::ready);
    const std::vector<short> result = woken.get();
    EXPECT_EQ(result[0], 1);
    EXPECT_EQ(result[1], 0) << "the socket stayed quiet and open";
    EXPECT_TRUE(result[2] & POLLIN);
    // The socket was not touched: it still carries data both ways.
    EXPECT_EQ(write(sockets[1], "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(read(sockets[0], &byte, 1), 1);
    close(sockets[0]);
    close(sockets[1]);
}

TEST(EventWaker, StaysSignalledUntilCleared) {
    platform::EventWaker waker;
    EXPECT_FALSE(waker.isSignalled());
    waker.clear(); // clearing a quiet event is harmless
    EXPECT_FALSE(waker.wait(0));
    waker.signal();
    waker.signal();
    EXPECT_TRUE(waker.wait(0));
    EXPECT_TRUE(waker.isSignalled()) << "waiting does not consume the signal";
    waker.clear();
    EXPECT_FALSE(waker.isSignalled()) << "one clear undoes any number of signals";
    EXPECT_FALSE(waker.wait(1));
}

TEST(EventWaker, SignalWakesEveryWaiter) {
    platform::EventWaker waker;
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(std::async(std::launch::async, [&] { return waker.wait(-1); }));
    // Some of the three threads may not be waiting yet. They wake all the same, because no waiter
    // consumes the signal for the others.
    waker.signal();
    for (std::future<bool>& waiter : waiters) {
        ASSERT_EQ(waiter.wait_for(patience), std::future_status::ready);
        EXPECT_TRUE(waiter.get());
    }
}

TEST(EventWaker, WaitWithTimeOutOnASignalFromAnotherThread) {
    platform::EventWaker waker;
    std::future<void> signaller = std::async(std::launch::async, [&] { waker.signal(); });
    EXPECT_TRUE(waker.wait(30000));
    signaller.get();
}

TEST(EventWaker, HugeTimeOutIsSafe) {
    platform::EventWaker waker;
    waker.signal();
    // Signalled beforehand, so the call returns without sleeping and only the handling of the
    // largest value is tested.
    EXPECT_TRUE(waker.wait(INT64_MAX));
}

TEST(EventWaker, DescriptorIsNonBlockingAndClosedOnExec) {
    platform::EventWaker waker;
    // Two different queries are needed: O_NONBLOCK is a status flag of the open file, while
    // FD_CLOEXEC belongs to the single descriptor.
    EXPECT_TRUE(fcntl(waker.fileDescriptor(), F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(waker.fileDescriptor(), F_GETFD) & FD_CLOEXEC);
}

// Only an eventfd one can signal is taken over; anything else, an O_PATH handle of an eventfd
// included, is refused and stays the caller's.
TEST(EventWaker, AdoptsOnlyAnEventFd) {
    const DescriptorKinds kinds;
    ASSERT_TRUE(kinds.made());
    for (const DescriptorKind& kind : kinds.all()) {
        SCOPED_TRACE(kind.what);
        EXPECT_EQ(platform::EventWaker::isEventFd(kind.fd), kind.eventFd);
        // Each attempt works on a duplicate, so the waker can own and close it while the original
        // stays with kinds. Both numbers refer to the same open file.
        const int copy = fcntl(kind.fd, F_DUPFD_CLOEXEC, 0);
        ASSERT_GE(copy, 0);
        if (kind.eventFd) {
            platform::EventWaker waker(copy);
            waker.signal();
            uint64_t count = 0;
            // The signal given through the duplicate must be readable through kinds.event(), which
            // shows that the waker uses the eventfd it was handed. An eventfd read transfers
            // exactly eight bytes, hence the uint64_t.
            EXPECT_EQ(read(kinds.event(), &count, sizeof count), static_cast<ssize_t>(sizeof count));
            continue;
        }
        EXPECT_THROW(platform::EventWaker{copy}, std::system_error);
        // Closing an already closed number would return -1, so 0 shows that the throwing
        // constructor left it open. It also releases the duplicate.
        EXPECT_EQ(close(copy), 0) << "the refused descriptor was closed";
    }
}

} // namespace
