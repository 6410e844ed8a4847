// test-label: net
#include "platform/net/SocketPoll.h"

#include "platform/net/EventWaker.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketIo.h"
#include "platform/net/SocketOptions.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <vector>

namespace {

constexpr int kPollPatienceMs = 30000; // a guard against hanging, not a timing
// The calls under test report failures as Windows socket numbers in a uint32_t, not as errno
// values, so the tests compare against these.
constexpr uint32_t kWouldBlock = 10035;
constexpr uint32_t kAddressInUse = 10048;
constexpr uint32_t kAddressNotAvailable = 10049;

// Takes the port in host order and stores it in network order, which is how endpoints keep it.
// Port 0 is the same in both orders and asks a later bind for any free port.
platform::Ipv4Endpoint pollLoopback(uint16_t port) {
    platform::Ipv4Endpoint endpoint{0, htons(port)};
    platform::parseIpv4("127.0.0.1", endpoint.address);
    return endpoint;
}

// A failed creation is recorded but does not stop the test, because gtest's ASSERT macros cannot
// be used in a function that returns a value. The caller owns the descriptor and has to close it.
int newSocket() {
    uint32_t error = 0;
    const int fd = platform::createTcpSocket(error);
    EXPECT_GE(fd, 0);
    return fd;
}

// A listener made with the step-by-step calls, and the pairs of sockets connected through it.
struct BoundListener {
    // The order matters: binding to port 0 makes the system choose a port, and only after that can
    // localAddress read back which one it was. connectPair and the tests connect to that address.
    BoundListener() : fd(newSocket()) {
        EXPECT_EQ(platform::bindSocket(fd, pollLoopback(0)), 0u);
        EXPECT_EQ(platform::listenSocket(fd, 5), 0u);
        EXPECT_EQ(platform::localAddress(fd, endpoint), 0u);
    }
    // Closes the listener only. Both sockets from connectPair belong to the test, which closes
    // them itself.
    ~BoundListener() { platform::closeSocket(fd); }

    // Connects a client and accepts it: {client, server}.
    std::pair<int, int> connectPair() {
        // One thread can do both ends in turn, because the kernel completes the handshake for a
        // listening socket before anyone accepts the connection.
        const int client = newSocket();
        EXPECT_EQ(platform::connectWithTimeout(client, endpoint, kPollPatienceMs), 0u);
        std::vector<bool> ready;
        uint32_t error = 0;
        // acceptNow does not wait, so the connection has to be pending first. A pending connection
        // makes a listener readable.
        EXPECT_EQ(platform::waitAnyReadable({fd}, ready, kPollPatienceMs, nullptr, error),
                  platform::WaitResult::Ready);
        platform::Ipv4Endpoint peer;
        const int server = platform::acceptNow(fd, peer, error);
        EXPECT_GE(server, 0);
        platform::Ipv4Endpoint clientLocal;
        EXPECT_EQ(platform::localAddress(client, clientLocal), 0u);
        // Both ports are in network order, so they compare without conversion. A match also shows
        // that the accepted socket is the other end of this very client and not of another
        // connection.
        EXPECT_EQ(peer.port, clientLocal.port) << "acceptNow reports the peer";
        EXPECT_EQ(peer.address, clientLocal.address);
        return {client, server};
    }

    int fd;
    platform::Ipv4Endpoint endpoint;
};

TEST(SocketBind, BindingAPortInUseOrAForeignAddressFails) {
    BoundListener listener;
    ASSERT_NE(listener.endpoint.port, 0) << "port 0 binds a free port";
    const int other = newSocket();
    // The listener is still open here, and the endpoint names its exact port, not 0.
    EXPECT_EQ(platform::bindSocket(other, listener.endpoint), kAddressInUse);
    platform::closeSocket(other);

    const int foreign = newSocket();
    platform::Ipv4Endpoint documentation{0, 0};
    platform::parseIpv4("192.0.2.1", documentation.address); // never an address of this machine
    // Port 0 rules out a clash of ports, so only the address can make this bind fail.
    EXPECT_EQ(platform::bindSocket(foreign, documentation), kAddressNotAvailable);
    platform::closeSocket(foreign);
}

TEST(SocketBind, ReusingTheAddressStillRefusesAPortWithAListener) {
    uint32_t error = 0;
    const int first = platform::listenTcp("127.0.0.1", 0, error); // reuses the address too
    ASSERT_GE(first, 0);
    platform::Ipv4Endpoint taken;
    ASSERT_EQ(platform::localAddress(first, taken), 0u);
    const int second = newSocket();
    // The option has to be set before the bind, because the bind is where a port in use is refused
    // or let through.
    ASSERT_EQ(platform::setReuseAddress(second), 0u);
    EXPECT_EQ(platform::bindSocket(second, taken), kAddressInUse);
    platform::closeSocket(second);
    platform::closeSocket(first);
}

TEST(SocketBind, PortsConvertToAndFromTheEndpointOrder) {
    // The two bytes of 0x1234 differ, so a missing swap shows up on a little-endian machine.
    // Looking at the bytes in memory, high byte 0x12 first, gives the same check on every host.
    const uint16_t network = platform::portToNetwork(0x1234);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&network);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(platform::portFromNetwork(network), 0x1234);
}

TEST(SocketBind, AcceptNowAndReceiveNowNeverWait) {
    BoundListener listener;
    platform::Ipv4Endpoint peer;
    uint32_t error = 0;
    // Runs before connectPair, while no client has connected yet, so the queue of the listener is
    // empty.
    EXPECT_EQ(platform::acceptNow(listener.fd, peer, error), platform::kInvalidSocket);
    EXPECT_EQ(error, kWouldBlock) << "nothing pending";

    const auto [client, server] = listener.connectPair();
    char buffer[16];
    // receiveNow has three outcomes, which this test goes through in turn: -1 with an error when
    // nothing has come, a count of bytes, and 0 at the end of the stream.
    EXPECT_EQ(platform::receiveNow(server, buffer, sizeof buffer, error), -1);
    EXPECT_EQ(error, kWouldBlock);

    ASSERT_EQ(platform::sendAll(client, "abc", 3), 0u);
    std::vector<bool> ready;
    // The bytes need not have arrived when sendAll returns. Without this wait, receiveNow could
    // still give -1.
    ASSERT_EQ(platform::waitAnyReadable({server}, ready, kPollPatienceMs, nullptr, error),
              platform::WaitResult::Ready);
    EXPECT_EQ(platform::receiveNow(server, buffer, sizeof buffer, error), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");

    // The client has no unread data, so closing it ends the stream in an orderly way and the
    // server reads 0 instead of an error.
    platform::closeSocket(client);
    ASSERT_EQ(platform::waitAnyReadable({server}, ready, kPollPatienceMs, nullptr, error),
              platform::WaitResult::Ready);
    EXPECT_EQ(platform::receiveNow(server, buffer, sizeof buffer, error), 0) << "end of stream";
    platform::closeSocket(server);
}

TEST(SocketBind, NonBlockingCanBeSwitchedBothWays) {
    BoundListener listener;
    const auto [client, server] = listener.connectPair();
    ASSERT_EQ(platform::setNonBlocking(server, true), 0u);
    char byte;
    uint32_t error = 0;
    // receiveSome follows the mode of the socket, while receiveNow does not wait in either mode.
    EXPECT_EQ(platform::receiveSome(server, &byte, 1, error), -1) << "a plain receive does not wait either";
    EXPECT_EQ(error, kWouldBlock);
    ASSERT_EQ(platform::setNonBlocking(server, false), 0u);
    // The client sends nothing in this test, so without the limit of 50 ms on receiving the next
    // call would block forever.
    ASSERT_EQ(platform::setSocketTimeouts(server, 0, 50), 0u);
    EXPECT_EQ(platform::receiveSome(server, &byte, 1, error), -1) << "blocking again: the time-out ends it";
    EXPECT_NE(error, 0u);
    platform::closeSocket(client);
    platform::closeSocket(server);
}

TEST(SocketPoll, ReportsExactlyTheReadableSockets) {
    BoundListener listener;
    // Each pair is accepted before the next client connects, so a server cannot end up paired with
    // the wrong client.
    const auto [clientA, serverA] = listener.connectPair();
    const auto [clientB, serverB] = listener.connectPair();
    const auto [clientC, serverC] = listener.connectPair();
    ASSERT_EQ(platform::sendAll(clientB, "x", 1), 0u);
    platform::closeSocket(clientC); // end of stream counts as readable

    std::vector<bool> ready;
    uint32_t error = 0;
    const std::vector<int> sockets{serverA, serverB, serverC};
    // Both events may not have landed at once; wait until both are seen.
    std::vector<bool> seen(3, false);
    // A wait returns as soon as one socket is ready, so a single pass may show only B or only C.
    // Nothing is read in between, so a ready socket stays ready, and seen collects the flags over
    // the passes.
    while (!(seen[1] && seen[2])) {
        ASSERT_EQ(platform::waitAnyReadable(sockets, ready, kPollPatienceMs, nullptr, error),
                  platform::WaitResult::Ready);
        // The flags match the sockets by index, and the list keeps its size of 3 over repeated
        // calls instead of growing.
        ASSERT_EQ(ready.size(), 3u);
        EXPECT_FALSE(ready[0]);
        for (std::size_t i = 0; i < 3; ++i)
            seen[i] = seen[i] || ready[i];
    }
    // A time of 0 looks once and returns. A has neither data nor an end of stream.
    EXPECT_EQ(platform::waitAnyReadable({serverA}, ready, 0, nullptr, error), platform::WaitResult::TimedOut);
    for (const int fd : {clientA, clientB, serverA, serverB, serverC})
        platform::closeSocket(fd);
}

TEST(SocketPoll, ASignalledWakerEndsTheWaitAndStaysSignalled) {
    BoundListener listener;
    const auto [client, server] = listener.connectPair();
    platform::EventWaker waker;
    std::vector<bool> ready;
    uint32_t error = 0;
    // A waker that is passed but not signalled must not end the wait as Woken.
    EXPECT_EQ(platform::waitAnyReadable({server}, ready, 0, &waker, error), platform::WaitResult::TimedOut);
    waker.signal();
    // -1 sets no time limit, and the client sends nothing, so only the waker can end this wait.
    // The signal came before the wait began and must still count, or the test would hang.
    EXPECT_EQ(platform::waitAnyReadable({server}, ready, -1, &waker, error), platform::WaitResult::Woken);
    EXPECT_TRUE(waker.isSignalled()) << "the caller clears it";
    // No second signal is sent: this wait ends because the first one is still set.
    EXPECT_EQ(platform::waitAnyReadable({}, ready, -1, &waker, error), platform::WaitResult::Woken)
        << "a waker alone is a valid set";
    waker.clear();
    platform::closeSocket(client);
    platform::closeSocket(server);
}

TEST(SocketPoll, WatchesRoomToSendUntilTheSocketIsFull) {
    BoundListener listener;
    const auto [client, server] = listener.connectPair();
    // The entry asks for PollWrite, and its ready field starts at 0. The wait fills in ready with
    // the events that occurred.
    std::vector<platform::PollEntry> entries{{server, platform::PollWrite, 0}};
    uint32_t error = 0;
    ASSERT_EQ(platform::waitSockets(entries, kPollPatienceMs, nullptr, error), platform::WaitResult::Ready);
    EXPECT_EQ(entries[0].ready, unsigned{platform::PollWrite});

    // Nobody reads the other end: sends that never wait are taken until there is no room.
    const std::vector<uint8_t> chunk(65536, 0x42);
    size_t taken = 0;
    int sent = 0;
    // sendNow may take only part of a chunk, so the loop adds up what it returns. It ends at 0
    // when no room is left or at a negative value on an error, and the check after it tells the
    // two apart.
    while ((sent = platform::sendNow(server, chunk.data(), chunk.size(), error)) > 0)
        taken += static_cast<size_t>(sent);
    EXPECT_EQ(sent, 0) << "full is not an error";
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(platform::waitSockets(entries, 0, nullptr, error), platform::WaitResult::TimedOut);
    platform::closeSocket(client);
    platform::closeSocket(server);
}

TEST(SocketPoll, AHangUpIsSeenWithoutReadingWhatThePeerSent) {
    BoundListener listener;
    const auto [client, server] = listener.connectPair();
    std::vector<platform::PollEntry> entries{{server, platform::PollHangUp, 0}};
    uint32_t error = 0;
    // These six bytes stay unread until the hang-up has been seen, to show that neither of the two
    // waits consumes them.
    ASSERT_EQ(platform::sendAll(client, "unread", 6), 0u);
    EXPECT_EQ(platform::waitSockets(entries, 0, nullptr, error), platform::WaitResult::TimedOut)
        << "data alone is no hang-up";
    platform::closeSocket(client);
    ASSERT_EQ(platform::waitSockets(entries, kPollPatienceMs, nullptr, error), platform::WaitResult::Ready);
    // Data is waiting as well, but ready holds only the event that was asked for.
    EXPECT_EQ(entries[0].ready, unsigned{platform::PollHangUp});
    EXPECT_EQ(platform::unreadBytes(server), 6) << "what came before the end is still there";
    char bytes[6];
    // The buffer has exactly the size of the text, so the count of 0 below shows that nothing else
    // was queued.
    ASSERT_EQ(platform::receiveSome(server, bytes, sizeof bytes, error), 6);
    EXPECT_EQ(platform::unreadBytes(server), 0);
    platform::closeSocket(server);
    EXPECT_EQ(platform::unreadBytes(-1), 0) << "no socket has nothing to read";
}

TEST(SocketOptions, AResetOnCloseReachesThePeerAsAnError) {
    BoundListener listener;
    const auto [client, server] = listener.connectPair();
    // Has to come before the close, which then drops the connection with a reset instead of an
    // orderly end. The client's wait counts the reset as readable, and the receive gives -1 where
    // an end of stream would give 0.
    ASSERT_EQ(platform::setResetOnClose(server), 0u);
    platform::closeSocket(server);
    uint32_t error = 0;
    std::vector<bool> ready;
    ASSERT_EQ(platform::waitAnyReadable({client}, ready, kPollPatienceMs, nullptr, error),
              platform::WaitResult::Ready);
    char byte = 0;
    EXPECT_EQ(platform::receiveSome(client, &byte, 1, error), -1);
    EXPECT_EQ(error, 10054u) << "reset, not an end of stream";
    platform::closeSocket(client);
}

TEST(SocketPoll, AClosedDescriptorFails) {
    const int fd = newSocket();
    // The test opens nothing between this close and the wait, so the number does not come to name
    // another descriptor. The wait has to report the failure instead of calling the socket ready
    // or timing out.
    platform::closeSocket(fd);
    std::vector<bool> ready;
    uint32_t error = 0;
    EXPECT_EQ(platform::waitAnyReadable({fd}, ready, kPollPatienceMs, nullptr, error),
              platform::WaitResult::Failed);
    EXPECT_EQ(error, 10038u) << "not a socket";
}

} // namespace
