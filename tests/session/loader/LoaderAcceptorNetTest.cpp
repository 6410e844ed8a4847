// test-label: net
// The loader on free loopback ports with a recording controller: what each request gets back,
// when configurations are unloaded, whom it refuses, and that crowds of idle connections do not
// keep a well-behaved launcher waiting.
#include "base/ezo/Ezo.h"
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "qrtp/record/QRTPErrors.h"
#include "session/SessionErrors.h"
#include "session/support/LoaderTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using loadertest::destroyMessage;
using loadertest::loadMessage;
using loadertest::replyBytes;
using loadertest::TcpClient;
using loadertest::UdpClient;

// Four acknowledgement bytes that precede the reply to a LOAD. They carry no request id, so a test
// that needs to know which request was served has to look at the reply that follows.
const std::vector<uint8_t> kAck = {0x07, 0x00, 0x01, 0x20};
// Its four bytes all differ, so a reply that echoed the id in another byte order would not match.
constexpr uint32_t kId = 0x01020304;

// Sends a LOAD and takes the acknowledgement and a reply without strings.
bool answered(TcpClient& client, const std::string& name) {
    // 4 bytes of acknowledgement and 17 of reply are 21. The 17 are type 1, length 2, request id
    // 4, handle 4, error 4 and the NULs of two empty strings. A test that sets a redirect must not
    // use this helper, because its reply is longer.
    return client.send(loadMessage("ap", 443, name)) && client.receive(4 + 17).size() == 21u;
}

// googletest builds a new fixture for each test, so the recorded loads, unloads and alerts start
// empty every time.
class LoaderNet : public testing::Test {
protected:
    // Belongs to the fixture and so outlives a loader declared in the test body, whose thread
    // calls into it. Tests set onLoad before they start the loader, so that the thread never runs
    // while the handler is being changed.
    loadertest::RecordingController controller;
};

TEST_F(LoaderNet, UdpLoadIsAcknowledgedThenAnswered) {
    // The handler returns the handle and hands the redirect back through the two references; all
    // three turn up in the reply checked below.
    controller.onLoad = [](const loadertest::LoadCall&, std::string& url, std::string& target) {
        url = "https://ap.example/portal";
        target = "frame";
        return 0x2Au;
    };
    loadertest::RunningLoader loader(controller);
    UdpClient client(loader.udpPort());
    ASSERT_TRUE(client.send(loadMessage("ap.example", 443, "corp", "sid=42", kId)));
    // Over UDP the acknowledgement and the reply are two datagrams, so each takes a receive of its
    // own, in this order.
    EXPECT_EQ(client.receive(), kAck);
    EXPECT_EQ(client.receive(), replyBytes(kId, 0x2A, 0, "https://ap.example/portal", "frame"));
    const std::vector<loadertest::LoadCall> loads = controller.loads();
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].host, "ap.example");
    EXPECT_EQ(loads[0].port, 443);
    EXPECT_EQ(loads[0].name, "corp");
    EXPECT_TRUE(loads[0].hasCookies);
    EXPECT_EQ(loads[0].cookies, "sid=42");
    EXPECT_EQ(controller.listeningCalls(), 1);
}

TEST_F(LoaderNet, TcpLoadLastsUntilTheConnectionCloses) {
    loadertest::RunningLoader loader(controller);
    TcpClient client(loader.tcpPort());
    ASSERT_TRUE(client.send(loadMessage("ap", 443, "corp", "", kId)));
    EXPECT_EQ(client.receive(4), kAck);
    // Without an onLoad the recording controller gives its first load the handle 1000, which other
    // tests here also count on.
    const std::vector<uint8_t> expected = replyBytes(kId, 1000, 0);
    // TCP is a byte stream without message borders, so the client has to say how many bytes it
    // wants: 4 for the acknowledgement, then the exact size of the reply.
    EXPECT_EQ(client.receive(expected.size()), expected);
    // Checked while the client is still connected: the answer alone must not end the
    // configuration, only the close below does.
    EXPECT_TRUE(controller.unloads().empty());
    client.close();
    // The loader notices the close on its own thread, so the test waits for the unload before it
    // compares the list.
    ASSERT_TRUE(controller.waitForUnloads(1));
    EXPECT_EQ(controller.unloads(), std::vector<uint32_t>{1000});
}

TEST_F(LoaderNet, TcpDestroyUnloadsAndClosesSoTheCloseUnloadsNothingMore) {
    loadertest::RunningLoader loader(controller);
    TcpClient client(loader.tcpPort());
    ASSERT_TRUE(answered(client, "corp"));
    ASSERT_TRUE(client.send(destroyMessage(1000)));
    // The server ends the connection itself after a DESTROY, without the client closing first.
    EXPECT_TRUE(client.closedByServer());
    ASSERT_TRUE(controller.waitForUnloads(1));
    client.close();
    // A later request is served after the close was seen.
    TcpClient second(loader.tcpPort());
    ASSERT_TRUE(answered(second, "other"));
    // Still a single 1000: the handle was given up with the DESTROY, so the end of the connection
    // had nothing left to unload.
    EXPECT_EQ(controller.unloads(), std::vector<uint32_t>{1000});
}

TEST_F(LoaderNet, DestroyOfTwelveBytesIsIgnoredOverBothTransports) {
    loadertest::RunningLoader loader(controller);
    TcpClient tcp(loader.tcpPort());
    ASSERT_TRUE(answered(tcp, "corp"));
    // A byte too long to count as a DESTROY. Had it been obeyed, 4242 would be the first unload;
    // instead the close that follows unloads 1000, the handle this connection loaded.
    ASSERT_TRUE(tcp.send(destroyMessage(4242, 12)));
    tcp.close();
    ASSERT_TRUE(controller.waitForUnloads(1));
    UdpClient udp(loader.udpPort());
    ASSERT_TRUE(udp.send(destroyMessage(5, 12)));
    // Sent after the ignored one so that there is something to wait for. Datagrams are served in
    // order, so once 77 is unloaded the 12 byte message for 5 has been dealt with.
    ASSERT_TRUE(udp.send(destroyMessage(77)));
    ASSERT_TRUE(controller.waitForUnloads(2));
    EXPECT_EQ(controller.unloads(), (std::vector<uint32_t>{1000, 77}));
}

TEST_F(LoaderNet, UdpDestroyOfHandleZeroIsPassedOn) {
    loadertest::RunningLoader loader(controller);
    UdpClient udp(loader.udpPort());
    // Zero is the handle a failed load is answered with, yet a DESTROY that names it is not
    // filtered out before the controller.
    ASSERT_TRUE(udp.send(destroyMessage(0)));
    ASSERT_TRUE(controller.waitForUnloads(1));
    EXPECT_EQ(controller.unloads(), std::vector<uint32_t>{0});
}

TEST_F(LoaderNet, LoadCutInsideThePortIsReportedAndNotAcknowledged) {
    loadertest::RunningLoader loader(controller);
    UdpClient client(loader.udpPort());
    std::vector<uint8_t> cut = loadMessage("ap", 443, "corp");
    // The message has 18 bytes: header 7, "ap" and its NUL 3, port 2, "corp" and its NUL 5, a last
    // NUL 1. Without the last 7 it has 11 and ends after the first byte of the port.
    cut.resize(cut.size() - 7);
    ASSERT_TRUE(client.send(cut));
    ASSERT_TRUE(client.send(loadMessage("ap", 443, "corp", "", kId)));
    // The first datagram to come back must belong to the second request. If the cut one had been
    // acknowledged, a second acknowledgement would stand where the reply is expected.
    EXPECT_EQ(client.receive(), kAck);
    EXPECT_EQ(client.receive(), replyBytes(kId, 1000, 0));
    EXPECT_EQ(controller.alerts(), std::vector<uint32_t>{session::kInvalidLoaderRequest});
    EXPECT_EQ(controller.loads().size(), 1u);
}

TEST_F(LoaderNet, FailedLoadIsAnsweredReportedAndCloses) {
    controller.onLoad = [](const loadertest::LoadCall&, std::string& url, std::string&) -> uint32_t {
        // Set before the throw to show that a failed load drops what the handler had already
        // filled in: the reply expected below has both strings empty.
        url = "https://never.sent";
        throw Ezo(session::kInvalidProxyFormat);
    };
    loadertest::RunningLoader loader(controller);
    TcpClient client(loader.tcpPort());
    ASSERT_TRUE(client.send(loadMessage("ap", 443, "corp", "", kId)));
    EXPECT_EQ(client.receive(4), kAck);
    // The handle is 0 and the error is the code the Ezo carried.
    EXPECT_EQ(client.receive(17), replyBytes(kId, 0, session::kInvalidProxyFormat));
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(controller.alerts(), std::vector<uint32_t>{session::kInvalidProxyFormat});
    EXPECT_EQ(controller.failures(), 1);
}

// A load that fails with something other than an Ezo (no descriptor or memory left for it) is
// answered as an internal error, and the loader serves the next request.
TEST_F(LoaderNet, ALoadEndedByAnyExceptionIsAnsweredAndTheLoaderServesOn) {
    controller.onLoad = [](const loadertest::LoadCall& call, std::string&, std::string&) -> uint32_t {
        if (call.name == "first")
            throw std::system_error(EMFILE, std::generic_category(), "socket");
        return 77;
    };
    loadertest::RunningLoader loader(controller);
    UdpClient client(loader.udpPort());
    ASSERT_TRUE(client.send(loadMessage("ap", 443, "first", "", kId)));
    EXPECT_EQ(client.receive(), kAck);
    EXPECT_EQ(client.receive(), replyBytes(kId, 0, session::kInternalError));
    ASSERT_TRUE(client.send(loadMessage("ap", 443, "second", "", kId)));
    EXPECT_EQ(client.receive(), kAck);
    EXPECT_EQ(client.receive(), replyBytes(kId, 77, 0));
    // The second request has been answered by now, so the loader was through with the first one,
    // and its alert and failure can be read without waiting.
    EXPECT_EQ(controller.alerts(), std::vector<uint32_t>{session::kInternalError});
    EXPECT_EQ(controller.failures(), 1);
}

TEST_F(LoaderNet, LoadWhileAnotherRunsIsAnsweredWithoutAnAlert) {
    controller.onLoad = [](const loadertest::LoadCall&, std::string&, std::string&) -> uint32_t {
        throw Ezo(session::kLoadRunning);
    };
    {
        loadertest::RunningLoader loader(controller);
        UdpClient client(loader.udpPort());
        ASSERT_TRUE(client.send(loadMessage("ap", 443, "corp", "", kId)));
        EXPECT_EQ(client.receive(), kAck);
        EXPECT_EQ(client.receive(), replyBytes(kId, 0, session::kLoadRunning));
    }
    // The loader thread has ended, and with it what it did after the reply.
    EXPECT_TRUE(controller.alerts().empty());
    // The failure is still counted; it is only the alert that this error does not raise.
    EXPECT_EQ(controller.failures(), 1);
}

TEST_F(LoaderNet, ConnectionOfAnotherUserIsClosedUnread) {
    LoaderSettings settings = loadertest::freePorts();
    // A uid one above our own makes this process the foreign user, so the test needs no second
    // account.
    settings.ownerUid = static_cast<uint32_t>(geteuid()) + 1;
    loadertest::RunningLoader loader(controller, settings);
    TcpClient client(loader.tcpPort());
    ASSERT_TRUE(client.connected());
    // The result is not checked: the server may have closed the connection before the bytes go
    // out, and either outcome is fine here.
    client.send(loadMessage("ap", 443, "corp"));
    EXPECT_TRUE(client.closedByServer());
    // Not even the acknowledgement comes back, unlike a load that is refused after it was read.
    EXPECT_TRUE(client.receive(1).empty());
    EXPECT_TRUE(controller.loads().empty());
}

TEST_F(LoaderNet, LoadedConnectionsBeyondTheBoundAreRefused) {
    LoaderSettings settings = loadertest::freePorts();
    // One loaded connection fills the bound. The first client stays open to the end of the test,
    // so its place is not freed while the second one asks.
    settings.maxLoadedPeers = 1;
    loadertest::RunningLoader loader(controller, settings);
    TcpClient first(loader.tcpPort());
    ASSERT_TRUE(answered(first, "one"));
    TcpClient second(loader.tcpPort());
    ASSERT_TRUE(second.send(loadMessage("ap", 443, "two", "", kId)));
    // The refusal comes after the request was read: it is acknowledged and answered with an error
    // before the close, and the controller never hears of it.
    EXPECT_EQ(second.receive(4), kAck);
    EXPECT_EQ(second.receive(17), replyBytes(kId, 0, session::kLoaderConnectionRefused));
    EXPECT_TRUE(second.closedByServer());
    EXPECT_EQ(controller.loads().size(), 1u);
}

TEST_F(LoaderNet, AThousandIdleOrHalfSentConnectionsDoNotKeepALauncherWaiting) {
    loadertest::RunningLoader loader(controller);
    // Holds the clients so that their connections stay open while the launcher is served.
    std::vector<std::unique_ptr<TcpClient>> crowd;
    std::vector<uint8_t> half = loadMessage("ap", 443, "half");
    // The 7 byte header and "ap" without its NUL, so the host has not ended and the request cannot
    // be served yet.
    half.resize(9);
    for (int i = 0; i < 1000; ++i) {
        crowd.push_back(std::make_unique<TcpClient>(loader.tcpPort()));
        ASSERT_TRUE(crowd.back()->connected());
        // The odd ones, 500 of the 1000, send the half request; the others stay silent.
        if (i % 2 == 1)
            crowd.back()->send(half);
    }
    TcpClient launcher(loader.tcpPort());
    ASSERT_TRUE(launcher.send(loadMessage("ap", 443, "corp", "", kId)));
    EXPECT_EQ(launcher.receive(4), kAck);
    EXPECT_EQ(launcher.receive(17), replyBytes(kId, 1000, 0));
    // None of the half requests reached the controller.
    ASSERT_EQ(controller.loads().size(), 1u);
    EXPECT_EQ(controller.loads()[0].name, "corp");
}

TEST_F(LoaderNet, RequestNotCompleteInTimeIsDropped) {
    LoaderSettings settings = loadertest::freePorts();
    settings.requestTimeoutMs = 200;
    loadertest::RunningLoader loader(controller, settings);
    TcpClient client(loader.tcpPort());
    const std::vector<uint8_t> whole = loadMessage("ap", 443, "corp");
    // Five bytes end inside the request id, before any host, so there is nothing to serve when the
    // 200 ms are over and the connection is closed instead.
    ASSERT_TRUE(client.send(std::vector<uint8_t>(whole.begin(), whole.begin() + 5)));
    EXPECT_TRUE(client.closedByServer());
    EXPECT_TRUE(controller.loads().empty());
}

TEST_F(LoaderNet, RequestSentInPiecesIsServedWhenItsLengthIsIn) {
    loadertest::RunningLoader loader(controller);
    TcpClient client(loader.tcpPort());
    const std::vector<uint8_t> whole = loadMessage("ap", 443, "corp", "", kId);
    // The 18 bytes go out as 4, 4, 4, 4 and 2. The length field says 15 bytes follow the first 3,
    // so the request is whole only with the last piece.
    for (std::size_t at = 0; at < whole.size(); at += 4) {
        const std::size_t end = std::min(whole.size(), at + 4);
        ASSERT_TRUE(client.send(std::vector<uint8_t>(whole.begin() + at, whole.begin() + end)));
    }
    EXPECT_EQ(client.receive(4), kAck);
    EXPECT_EQ(client.receive(17), replyBytes(kId, 1000, 0));
    EXPECT_EQ(controller.loads()[0].name, "corp");
}

// The server does not go by the length field: a LOAD that overstates it is served from its bytes,
// at once when its text after the name has ended too, else when the request's time is up.
TEST_F(LoaderNet, LoadWhoseLengthOverstatesIsServedFromItsBytes) {
    // The first case has a limit of ten minutes, so a reply that came only when time is up would
    // be far too late. The second has 200 ms, because it is served only when they have passed.
    const struct {
        const char* what;
        std::vector<uint8_t> message;
        int timeoutMs;
        const char* cookies;
    } cases[] = {
        {"text ended, at once", loadMessage("ap", 443, "corp", "sid=1", kId), 600000, "sid=1"},
        {"name ended, when its time is up", loadMessage("ap", 443, "corp", "", kId), 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A controller for each case: the fixture's would still hold the load of the case before,
        // and the count of one below would fail.
        loadertest::RecordingController recorded;
        LoaderSettings settings = loadertest::freePorts();
        settings.requestTimeoutMs = c.timeoutMs;
        loadertest::RunningLoader loader(recorded, settings);
        std::vector<uint8_t> message = c.message;
        // Empty cookies mark the second case, which loses the NUL that ends the text after the
        // name.
        if (std::string(c.cookies).empty())
            message.pop_back(); // ends at the name's NUL
        // The length becomes 0x01FF, 511 bytes after the first 3, while the messages have only 23
        // and 17 bytes in all.
        message[1] = 0x01;
        message[2] = 0xFF;
        TcpClient client(loader.tcpPort());
        ASSERT_TRUE(client.send(message));
        EXPECT_EQ(client.receive(4), kAck);
        EXPECT_EQ(client.receive(17), replyBytes(kId, 1000, 0));
        ASSERT_EQ(recorded.loads().size(), 1u);
        EXPECT_EQ(recorded.loads()[0].name, "corp");
        EXPECT_EQ(recorded.loads()[0].cookies, c.cookies);
    }
}

TEST_F(LoaderNet, AllPortsTakenLeaveAPortTheSystemChooses) {
    uint32_t error = 0;
    const int blocker = platform::createUdpSocket(error);
    platform::Ipv4Endpoint local;
    platform::parseIpv4("127.0.0.1", local.address);
    ASSERT_EQ(platform::bindSocket(blocker, local), 0u);
    // Reads back the port the blocker really holds, which the settings below need.
    ASSERT_EQ(platform::localAddress(blocker, local), 0u);
    LoaderSettings settings = loadertest::freePorts();
    settings.firstPort = platform::portFromNetwork(local.port);
    // First and last are the same, so the range is this one port, and the blocker has it for as
    // long as the acceptor is opening.
    settings.lastPort = settings.firstPort;
    const LoaderActions actions = controller.actions();
    LoaderAcceptor acceptor(settings, actions, std::make_shared<LoaderStopSignal>());
    acceptor.open();
    EXPECT_NE(acceptor.udpPort(), 0);
    EXPECT_NE(acceptor.udpPort(), settings.firstPort);
    platform::closeSocket(blocker);
}

// The datagrams' token is the secret of one run, which only the port file tells this user.
TEST_F(LoaderNet, EachRunDrawsATokenOfItsOwn) {
    LoaderSettings settings = loadertest::freePorts();
    // Without a token in the settings each loader has to draw its own; a fixed one would make both
    // runs equal.
    settings.token.reset();
    const loadertest::RunningLoader first(controller, settings);
    const loadertest::RunningLoader second(controller, settings);
    EXPECT_NE(first.token(), loader::DatagramToken{});
    EXPECT_NE(second.token(), loader::DatagramToken{});
    EXPECT_NE(first.token(), second.token());
}

// All zeros is what a token never drawn holds, and the first guess of anyone.
TEST_F(LoaderNet, AZeroTokenIsRefused) {
    LoaderSettings settings = loadertest::freePorts();
    settings.token = loader::DatagramToken{};
    const LoaderActions actions = controller.actions();
    LoaderAcceptor acceptor(settings, actions, std::make_shared<LoaderStopSignal>());
    try {
        acceptor.open();
        ADD_FAILURE() << "the loader listens with a token of zeros";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), qrtp::kCannotListen);
    }
    // The refused open leaves no UDP port behind.
    EXPECT_EQ(acceptor.udpPort(), 0);
}

TEST_F(LoaderNet, ConnectionsOpenAtStopAreClosedAndTheirConfigurationsStay) {
    // Held by pointer so that the test can stop the loader while the client is still connected.
    auto loader = std::make_unique<loadertest::RunningLoader>(controller);
    TcpClient client(loader->tcpPort());
    ASSERT_TRUE(answered(client, "corp"));
    loader.reset();
    EXPECT_TRUE(client.closedByServer());
    // A close by the client unloads its configuration, but one that comes from stopping the loader
    // does not.
    EXPECT_TRUE(controller.unloads().empty());
}

TEST_F(LoaderNet, IdleLoaderWaitsWithoutBurningProcessorTime) {
    loadertest::RunningLoader loader(controller);
    TcpClient idle(loader.tcpPort());
    ASSERT_TRUE(idle.connected());
    // Taken once the idle connection stands, so the cost of starting and connecting is left out.
    const int64_t before = loader.cpuMicroseconds();
    // A measurement of idleness on the real clock, not a synchronisation.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // 50000 microseconds are a tenth of the 500 ms slept. A loop that polled without blocking
    // would use up to 500000.
    EXPECT_LT(loader.cpuMicroseconds() - before, 50000);
}

} // namespace
