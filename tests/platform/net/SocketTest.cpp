// test-label: net
#include "platform/net/Socket.h"

#include "platform/net/EventWaker.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <future>
#include <string>

namespace {

constexpr int kSocketPatienceMs = 30000; // a guard against hanging, not a timing

// Listens on a port that the system chooses and keeps the resulting address in network order, so
// each test can connect without a fixed port. It closes its descriptor at the end of its scope,
// which some tests use to free the port.
struct Listener {
    Listener() {
        uint32_t error = 0;
        fd = platform::listenTcp("127.0.0.1", 0, error);
        EXPECT_EQ(error, 0u);
        platform::Ipv4Endpoint local;
        EXPECT_EQ(platform::localAddress(fd, local), 0u);
        endpoint = local;
    }
    ~Listener() { platform::closeSocket(fd); }
    int fd = -1;
    platform::Ipv4Endpoint endpoint;
};

// Takes the port in host order, so a port read from an endpoint has to go through ntohs first.
platform::Ipv4Endpoint socketLoopback(uint16_t port) {
    platform::Ipv4Endpoint endpoint{0, htons(port)};
    platform::parseIpv4("127.0.0.1", endpoint.address);
    return endpoint;
}

// Hands back the descriptor whether or not the connect worked, so a test can also look at a socket
// whose connect failed. The outcome is in result, 0 for success, and the caller closes the socket
// in both cases.
int connected(const platform::Ipv4Endpoint& peer, uint32_t& result) {
    uint32_t error = 0;
    const int fd = platform::createTcpSocket(error);
    EXPECT_GE(fd, 0);
    result = platform::connectWithTimeout(fd, peer, kSocketPatienceMs);
    return fd;
}

TEST(Socket, ConnectAcceptAndTalkOverLoopback) {
    Listener listener;
    ASSERT_GE(listener.fd, 0);
    EXPECT_NE(listener.endpoint.port, 0) << "port 0 binds a free port";
    EXPECT_EQ(platform::ipv4Text(listener.endpoint.address), "127.0.0.1");

    // Starts at 1 so that the 0 checked below must have been written by the call. error below
    // starts at 1 for the same reason.
    uint32_t result = 1;
    const int client = connected(listener.endpoint, result);
    ASSERT_EQ(result, 0u);
    uint32_t error = 1;
    const int server = platform::acceptConnection(listener.fd, kSocketPatienceMs, nullptr, error);
    ASSERT_GE(server, 0);
    EXPECT_EQ(error, 0u);

    // The two ends must mirror each other: the local address of the client is the peer of the
    // server, and the peer of the client is the listener, whose port an accepted socket shares.
    platform::Ipv4Endpoint clientLocal, serverPeer, clientPeer;
    ASSERT_EQ(platform::localAddress(client, clientLocal), 0u);
    ASSERT_EQ(platform::peerAddress(server, serverPeer), 0u);
    ASSERT_EQ(platform::peerAddress(client, clientPeer), 0u);
    EXPECT_EQ(clientLocal.address, serverPeer.address);
    EXPECT_EQ(clientLocal.port, serverPeer.port);
    EXPECT_EQ(clientPeer.port, listener.endpoint.port);

    // Both ends are blocking after connect and accept.
    EXPECT_EQ(fcntl(client, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(fcntl(server, F_GETFL) & O_NONBLOCK, 0);
    // Close-on-exec keeps the sockets out of programs started with exec. It is a descriptor flag,
    // read with F_GETFD, while O_NONBLOCK is a status flag, read with F_GETFL.
    EXPECT_NE(fcntl(client, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(server, F_GETFD) & FD_CLOEXEC, 0);

    ASSERT_EQ(::send(client, "ping", 4, 0), 4);
    EXPECT_EQ(platform::waitReadable(server, kSocketPatienceMs, nullptr, error), platform::WaitResult::Ready);
    char buffer[8] = {};
    // The buffer is larger than the text, so a result of 4 also shows that nothing extra arrived.
    ASSERT_EQ(::recv(server, buffer, sizeof buffer, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");

    // Only the sending direction ends, and the client stays open, so the 0 that the server reads
    // comes from the shutdown and not from a close.
    ASSERT_EQ(platform::shutdownSocket(client, platform::SocketShutdown::Send), 0u);
    EXPECT_EQ(::recv(server, buffer, sizeof buffer, 0), 0) << "the peer sees the end of the stream";
    platform::closeSocket(client);
    platform::closeSocket(server);
    platform::closeSocket(platform::kInvalidSocket); // harmless
}

TEST(Socket, ConnectFailuresAreWindowsNumbers) {
    uint16_t freePort = 0;
    {
        // The end of this block closes the listener, which leaves a port number on which nobody
        // listens any more, so the connect is refused.
        Listener closedSoon;
        freePort = ntohs(closedSoon.endpoint.port);
    }
    uint32_t result = 0;
    const int fd = connected(socketLoopback(freePort), result);
    EXPECT_EQ(result, 10061u) << "refused";
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking again after a failure";
    platform::closeSocket(fd);
}

TEST(Socket, ListenFailures) {
    Listener taken;
    uint32_t error = 0;
    // listenTcp takes the port in host order, hence ntohs. The listener in taken stays open for
    // the whole test and holds the port.
    EXPECT_EQ(platform::listenTcp("127.0.0.1", ntohs(taken.endpoint.port), error), platform::kInvalidSocket);
    EXPECT_EQ(error, 10048u) << "address in use";
    // A text that is no dotted address gives an error of its own, and there is no socket to close.
    EXPECT_EQ(platform::listenTcp("not an address", 0, error), platform::kInvalidSocket);
    EXPECT_EQ(error, 10022u);
}

TEST(Socket, AcceptEndsAtItsTimeOutOrWhenWoken) {
    Listener listener;
    uint32_t error = 0;
    // With a limit of 0 the call looks once, finds no connection and reports a time-out, which is
    // a different number from that of a waker below.
    EXPECT_EQ(platform::acceptConnection(listener.fd, 0, nullptr, error), platform::kInvalidSocket);
    EXPECT_EQ(error, 10060u);

    platform::EventWaker waker;
    std::promise<void> waiting;
    // An accept without a time limit needs a thread of its own, which std::launch::async
    // guarantees. The references stay valid because accepted is declared last and so destroyed
    // first, and its destructor waits for the thread.
    auto accepted = std::async(std::launch::async, [&] {
        uint32_t result = 0;
        // Tells the test that the thread runs, not that the accept is already waiting. Either
        // order works, since a signal stays set until it is cleared.
        waiting.set_value();
        const int fd = platform::acceptConnection(listener.fd, -1, &waker, result);
        return std::make_pair(fd, result);
    });
    waiting.get_future().wait();
    waker.signal();
    ASSERT_EQ(accepted.wait_for(std::chrono::milliseconds(kSocketPatienceMs)), std::future_status::ready);
    const auto [fd, result] = accepted.get();
    EXPECT_EQ(fd, platform::kInvalidSocket);
    EXPECT_EQ(result, 10004u);

    // The listener was left open and still works.
    uint32_t connectResult = 1;
    const int client = connected(listener.endpoint, connectResult);
    EXPECT_EQ(connectResult, 0u);
    // The waker is still signalled, so it is not passed here: with it the accept could end again
    // before taking the connection.
    const int server = platform::acceptConnection(listener.fd, kSocketPatienceMs, nullptr, error);
    EXPECT_GE(server, 0);
    platform::closeSocket(client);
    platform::closeSocket(server);
}

TEST(Socket, WaitReadableResults) {
    Listener listener;
    uint32_t error = 0;
    const int client = connected(listener.endpoint, error);
    const int server = platform::acceptConnection(listener.fd, kSocketPatienceMs, nullptr, error);
    ASSERT_GE(server, 0);
    platform::EventWaker waker;
    EXPECT_EQ(platform::waitReadable(server, 0, &waker, error), platform::WaitResult::TimedOut);
    waker.signal();
    // Now both the signal and the data are there, so the next wait has to choose between them.
    ASSERT_EQ(::send(client, "x", 1, 0), 1);
    EXPECT_EQ(platform::waitReadable(server, kSocketPatienceMs, &waker, error), platform::WaitResult::Woken)
        << "a signalled waker wins over data";
    waker.clear();
    // The wait that ended as Woken consumed nothing, so the byte is still there once the waker is
    // cleared.
    EXPECT_EQ(platform::waitReadable(server, kSocketPatienceMs, &waker, error), platform::WaitResult::Ready);
    platform::closeSocket(client);
    platform::closeSocket(server);
}

TEST(Socket, TimeOutsOfSendAndReceive) {
    Listener listener;
    uint32_t error = 0;
    const int client = connected(listener.endpoint, error);
    const int server = platform::acceptConnection(listener.fd, kSocketPatienceMs, nullptr, error);
    // The limit for sending comes first, then the one for receiving, both in milliseconds. 120000
    // becomes 120 s, and 1500 is split into 1 s and 500000 microseconds.
    ASSERT_EQ(platform::setSocketTimeouts(client, 120000, 1500), 0u);
    timeval value{};
    socklen_t size = sizeof value;
    ASSERT_EQ(getsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &value, &size), 0);
    EXPECT_EQ(value.tv_sec, 120);
    ASSERT_EQ(getsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &value, &size), 0);
    EXPECT_EQ(value.tv_sec, 1);
    EXPECT_EQ(value.tv_usec, 500000);
    EXPECT_NE(platform::setSocketTimeouts(-1, 1, 1), 0u);
    platform::closeSocket(client);
    platform::closeSocket(server);
}

TEST(Socket, DottedAddresses) {
    struct Row {
        const char* text;
        bool valid;
    };
    // Valid texts must come back unchanged from ipv4Text. The others fail for different reasons: a
    // part above 255, only three parts, a name, and no text at all.
    for (const Row& row :
         {Row{"0.0.0.0", true}, Row{"127.0.0.2", true}, Row{"255.255.255.255", true}, Row{"256.0.0.1", false},
          Row{"1.2.3", false}, Row{"localhost", false}, Row{"", false}}) {
        uint32_t address = 0;
        EXPECT_EQ(platform::parseIpv4(row.text, address), row.valid) << row.text;
        if (row.valid) {
            EXPECT_EQ(platform::ipv4Text(address), row.text);
        }
    }
    uint32_t address = 0;
    ASSERT_TRUE(platform::parseIpv4("10.1.2.3", address));
    // The first and last parts differ, so a swapped order would show. The 10 has to lie first in
    // memory on every host.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
    EXPECT_EQ(bytes[0], 10) << "network byte order";
    EXPECT_EQ(bytes[3], 3);
}

} // namespace
