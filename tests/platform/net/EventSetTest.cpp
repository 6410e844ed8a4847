// test-label: net
// Event sets and connects that do not wait: what the test Access Point's relay thread is built on.
#include "platform/net/EventSet.h"

#include "platform/net/EventWaker.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketIo.h"
#include "platform/net/SocketPoll.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <vector>

namespace {

constexpr int kPatienceMs = 30000; // a guard against hanging, not a timing

// The port goes into the endpoint unconverted, so one taken from localAddress can be passed
// straight in, while a literal would need htons first.
platform::Ipv4Endpoint loopback(uint16_t portNetworkOrder) {
    platform::Ipv4Endpoint endpoint{0, portNetworkOrder};
    platform::parseIpv4("127.0.0.1", endpoint.address);
    return endpoint;
}

// A non-blocking socket whose connect to the peer has been started.
int startedConnect(const platform::Ipv4Endpoint& peer, bool& connected, uint32_t& result) {
    uint32_t error = 0;
    const int fd = platform::createTcpSocket(error);
    EXPECT_GE(fd, 0);
    // Must come before startConnect, as connecting on a blocking socket would wait for the
    // outcome.
    EXPECT_EQ(platform::setNonBlocking(fd, true), 0u);
    // A result of 0 with connected false means the attempt is still under way. The caller gets the
    // descriptor in every case and has to close it.
    result = platform::startConnect(fd, peer, connected);
    return fd;
}

// Waits until the socket has room to send (or failed), then gives the connect's outcome.
uint32_t outcomeWhenWritable(int fd) {
    platform::EventSet set;
    int tag = 0;
    // The address of tag is what identifies the socket in the results; its value is not used.
    EXPECT_EQ(set.watch(fd, &tag, platform::PollWrite), 0u);
    std::vector<platform::EventSet::Ready> ready;
    uint32_t error = 0;
    EXPECT_TRUE(set.wait(kPatienceMs, ready, error));
    EXPECT_EQ(ready.size(), 1u);
    // EXPECT_EQ lets the function go on after a mismatch, so the size is tested again before the
    // first element is read.
    if (ready.size() == 1) {
        EXPECT_EQ(ready[0].tag, &tag);
    }
    // Becoming writable only says that the attempt has ended, for a refused connect too, so the
    // outcome has to be asked for separately.
    return platform::connectOutcome(fd);
}

TEST(StartedConnect, ReachesAListenerAndReportsARefusal) {
    uint32_t error = 0;
    const int listener = platform::listenTcp("127.0.0.1", 0, error);
    ASSERT_GE(listener, 0);
    platform::Ipv4Endpoint listening;
    ASSERT_EQ(platform::localAddress(listener, listening), 0u);

    bool connected = false;
    uint32_t result = 1;
    const int client = startedConnect(listening, connected, result);
    EXPECT_EQ(result, 0u);
    // A loopback connect may complete at once, in which case there is nothing left to wait for.
    if (!connected) {
        EXPECT_EQ(outcomeWhenWritable(client), 0u);
    }
    platform::closeSocket(client);

    // The listener's port once it is closed: nobody listens there.
    platform::closeSocket(listener);
    const int refused = startedConnect(loopback(listening.port), connected, result);
    // The refusal may come from startConnect itself or only once the socket becomes ready; both
    // paths end in the same check for 10061, Winsock's WSAECONNREFUSED. Since connected may still
    // be true from the first attempt, the assertion also needs startConnect to have written it.
    if (result == 0) {
        ASSERT_FALSE(connected);
        result = outcomeWhenWritable(refused);
    }
    EXPECT_EQ(result, 10061u);
    platform::closeSocket(refused);
}

TEST(EventSet, ReportsTagsOfReadyDescriptorsNestsAndForgetsWhatIsUnwatched) {
    platform::EventWaker first;
    platform::EventWaker second;
    platform::EventSet inner;
    platform::EventSet outer;
    int firstTag = 0;
    int secondTag = 0;
    int innerTag = 0;
    ASSERT_EQ(inner.watch(first.fileDescriptor(), &firstTag, platform::PollRead), 0u);
    ASSERT_EQ(inner.watch(second.fileDescriptor(), &secondTag, platform::PollRead), 0u);
    // The inner set is watched through its own descriptor, which becomes readable when something
    // inside it is ready.
    ASSERT_EQ(outer.watch(inner.descriptor(), &innerTag, platform::PollRead), 0u);
    std::vector<platform::EventSet::Ready> ready;
    uint32_t error = 0;

    // A time-out is not a failure: wait returns true and leaves the list empty.
    ASSERT_TRUE(outer.wait(0, ready, error));
    EXPECT_TRUE(ready.empty()) << "nothing signalled yet";

    second.signal();
    ASSERT_TRUE(outer.wait(kPatienceMs, ready, error));
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].tag, &innerTag);
    EXPECT_NE(ready[0].events & platform::PollRead, 0u);
    // The outer set names only the inner one, so the inner set must be asked which waker it was.
    // Nothing has cleared that waker, so a wait of 0 still finds it.
    ASSERT_TRUE(inner.wait(0, ready, error));
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].tag, &secondTag);

    // The second waker is still signalled here, so the empty list that follows is due to unwatch
    // alone.
    inner.unwatch(second.fileDescriptor());
    ASSERT_TRUE(outer.wait(0, ready, error));
    EXPECT_TRUE(ready.empty()) << "an unwatched descriptor is not reported";

    // A descriptor already in the set is refused by watch; a new tag goes in through change.
    // Giving the first waker secondTag makes a stale tag visible below.
    EXPECT_NE(inner.watch(first.fileDescriptor(), &firstTag, platform::PollRead), 0u) << "watched twice";
    EXPECT_EQ(inner.change(first.fileDescriptor(), &secondTag, platform::PollRead), 0u);
    first.signal();
    ASSERT_TRUE(inner.wait(kPatienceMs, ready, error));
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].tag, &secondTag) << "the changed tag";
}

} // namespace
