// test-label: net
// Dynamic TCP tunnels: the test plays the driver controller (requestConnection, the recorded
// connection response) and the driver (the redirected connection with its header).
#include "base/objects/CountedPtr.h"
#include "base/system/FileDigest.h"
#include "base/system/ProcessUtilities.h"
#include "fixtures/fakes/FakeClock.h"
#include "fixtures/privileged/RecordingDriverController.h"
#include "fixtures/privileged/RedirectingDriver.h"
#include "fixtures/tunnels/TcpTunnelTestSupport.h"
#include "qrtp/filters/Destination.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <memory>
#include <optional>

namespace {

using namespace tcptunneltest;

// Takes a dynamic tunnel through the life of a redirected connection, with the test on both sides
// of it. request() hands over a held connection, the test Access Point answers the resulting
// connect request, and the recorder notes the permit or refusal. redirect() then connects to the
// tunnel's port from the application's port and sends a header, by which the tunnel pairs the
// socket with the waiting connection. Tests of time limits install the fake clock before the
// tunnel starts, then advance it and wake the tunnel.
const uint32_t kRemote = redirecting::address(10, 1, 2, 3);
constexpr uint16_t kRemotePort = 443;

// Describes a connection as the driver would, from the application's end: local is the
// application's port, not the tunnel's. The five fields set here take 4 + 2 + 4 + 4 + 2 = 16
// bytes, which is the record length the tunnel accepts. Type and length keep the struct's defaults
// unless a test overwrites them.
RedirectHeader headerFor(uint32_t remote, uint16_t remotePort, uint16_t applicationPort) {
    RedirectHeader header;
    header.remoteAddress = remote;
    header.remotePort = remotePort;
    header.processId = static_cast<uint32_t>(getpid());
    header.localAddress = redirecting::loopback();
    header.localPort = applicationPort;
    return header;
}

class DynamicTcpTunnel : public TcpTunnelToTestAp {
protected:
    // A port for the application's side of a redirected connection. The bound (never listening)
    // socket keeps it from being handed out for other connections until TearDown; the redirected
    // connection binds it as well, both reusing the address.
    uint16_t freePort() {
        // Port 0 lets the kernel choose. The descriptor goes to keep() and not to a local close,
        // because closing it here would give the port up before the redirected connection binds
        // it.
        const int fd = keep(redirecting::boundSocket(SOCK_STREAM, 0));
        return redirecting::boundPort(fd);
    }

    // The recorder needs a live tunnel, so it is built after the start. A fatal failure in
    // startDynamic returns before the tunnel is dereferenced, and callers wrap this call the same
    // way so that they stop too.
    void startWithDriver(AcceptListener* acceptListener = nullptr) {
        ASSERT_NO_FATAL_FAILURE(startDynamic(acceptListener));
        driver = std::make_unique<RecordingDriverController>(*tunnel);
    }

    // What the driver controller's worker does for a held connection; returns the application's
    // port.
    uint16_t request(uint32_t remote = kRemote, uint16_t remotePort = kRemotePort, uint32_t processId = 0,
                     bool confirm = false, const char* hostName = "web.example") {
        const uint16_t port = freePort();
        // The endpoint holds its port in network order, while remotePort is passed on in host
        // order. Mixing the two up would make the port in the connect request and in the recorded
        // response differ from the one returned here.
        const platform::Ipv4Endpoint local{redirecting::loopback(), platform::portToNetwork(port)};
        tunnel->requestConnection(remote, remotePort, &local, processId, confirm, hostName);
        return port;
    }

    // The driver lets the application's connection through, header first.
    int redirect(uint16_t applicationPort, const Bytes& header) {
        // The connection has to leave from applicationPort, the port named in request(). A socket
        // from another port matches no waiting connection.
        return keep(redirecting::connectRedirected(tunnel->getLocalPort(), applicationPort, header));
    }
    int redirect(uint16_t applicationPort) {
        return redirect(applicationPort,
                        redirecting::headerBytes(headerFor(kRemote, kRemotePort, applicationPort)));
    }

    // Request, acknowledgement and the driver controller's permit; the request as the AP saw it.
    SeenRequest acknowledged(size_t index, uint16_t& applicationPort) {
        // Counted before the request, as earlier connections of the same test may have been
        // answered already. Waiting for a plain count of 1 would then succeed at once on an old
        // response.
        const size_t responses = driver->calls("connectionResponse").size();
        applicationPort = request();
        const SeenRequest seen = waitForRequest(index);
        seen.ack();
        // The permit shows that the tunnel has handled the acknowledgement and now waits for the
        // redirected socket, so callers can redirect right after this returns.
        EXPECT_TRUE(driver->waitFor("connectionResponse", responses + 1, kWaitMs));
        return seen;
    }

    // The first connection, acknowledged and redirected, its first byte through; the application's
    // socket.
    int connectedFirst(SeenRequest& seen) {
        // Reading the one byte back proves the pairing: it can reach the application's socket only
        // after the tunnel has tied that socket to the channel. Tests that go on to stop or stall
        // the connection therefore start from a connected one, not from one still waiting.
        uint16_t port = 0;
        seen = acknowledged(0, port);
        const int application = redirect(port);
        seen.data("x");
        EXPECT_EQ(readExactly(application, 1), bytesOf("x"));
        return application;
    }

    // The base class stops the tunnel first. Its threads can still report to the recorder until
    // then, so the recorder must go last.
    void TearDown() override {
        TcpTunnelToTestAp::TearDown();
        driver.reset();
    }

    std::unique_ptr<RecordingDriverController> driver;
    // Outlives the tunnel, whose threads read it until TearDown has stopped them.
    std::optional<FakeClock> fakeClock;
};

// Compares the complete payload byte for byte. The test's own process serves as the requesting
// program, so its path and checksum can be worked out here independently of the tunnel.
TEST_F(DynamicTcpTunnel, ConnectRequestNamesTheAddressTheNameAndTheProgram) {
    ASSERT_NO_FATAL_FAILURE(startWithDriver());
    const uint32_t self = static_cast<uint32_t>(getpid());
    const uint16_t port = request(kRemote, kRemotePort, self, false, "web.example");
    const SeenRequest seen = waitForRequest(0);

    const std::string program = getProcessExePath(self);
    ASSERT_FALSE(program.empty());
    const std::string checksum = computeFileMd5Hex(program.c_str(), false);
    // An MD5 digest is 16 bytes, so 32 hex digits. An empty checksum would otherwise let the
    // comparison below pass with the field missing on both sides.
    ASSERT_EQ(checksum.size(), 32u);
    // Port 443 is 0x01BB, high byte first. The destination follows as kind 6 and a length of 15,
    // which covers the 4 address bytes and the 11 characters of web.example.
    Bytes expected{1, 2, 1, 0x01, 0xBB, 6, 4 + 11, 10, 1, 2, 3};
    for (const std::string& text : {std::string("web.example")})
        expected.insert(expected.end(), text.begin(), text.end());
    // The host name has no terminator, because the length before it already covers it. The
    // application's port follows directly, whereas the three texts at the end each close with a
    // zero byte.
    appendPort(expected, port);
    expected.insert(expected.end(), {1, 4, 127, 0, 0, 1});
    for (const std::string& text : {program, checksum, std::string("TunnelTest/1.0")}) {
        expected.insert(expected.end(), text.begin(), text.end());
        expected.push_back(0);
    }
    EXPECT_EQ(seen.payload, expected);
}

TEST_F(DynamicTcpTunnel, AProgramWithALongPathStillGetsItsWholeConnectRequest) {
    // Far longer than the 256 bytes a connect request once had to fit in.
    std::filesystem::path folder(std::getenv("AMBREL_ROOT"));
    // Six folders of 60 characters with their separators add 6 * 61 = 366 bytes, so the path alone
    // exceeds 256. Each name stays well under the 255 bytes a file system commonly allows for one
    // component.
    for (int i = 0; i < 6; ++i)
        folder /= std::string(60, static_cast<char>('a' + i));
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / "sleeper";
    std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    char name[] = "sleeper";
    char duration[] = "600";
    char* arguments[] = {name, duration, nullptr};
    pid_t child = 0;
    // The tunnel is given just a process id and has to find the path itself, so the program must
    // really be running from the long path while the request is built. Sleeping 600 seconds keeps
    // it alive for that.
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ), 0);

    ASSERT_NO_FATAL_FAILURE(startWithDriver());
    request(kRemote, kRemotePort, static_cast<uint32_t>(child), false, "web.example");
    const SeenRequest seen = waitForRequest(0);
    // Killed once the request has arrived, as the path has been looked up by then. waitpid reaps
    // the child so that it does not stay behind as a zombie.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    const std::string path = program.string();
    const std::string checksum = computeFileMd5Hex(path.c_str(), false);
    Bytes tail;
    for (const std::string& text : {path, checksum, std::string("TunnelTest/1.0")}) {
        tail.insert(tail.end(), text.begin(), text.end());
        tail.push_back(0);
    }
    // std::equal below takes its length from tail alone and would read past the front of a shorter
    // payload, hence a fatal check first.
    ASSERT_GT(seen.payload.size(), tail.size());
    // Compared from the back, since the texts of interest end the payload. A path cut anywhere
    // would shift or shorten what stands before the checksum and fail here.
    EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), seen.payload.rbegin()))
        << "the program, whole, and the rest";
    EXPECT_GT(seen.payload.size(), 256u);
}

// Data may reach the tunnel in the gap between the permit and the redirected socket. It has to be
// held and written before anything newer, or the application would see its stream out of order.
TEST_F(DynamicTcpTunnel, TheAcknowledgementPermitsAndTheRedirectedSocketGetsEarlierDataFirst) {
    ASSERT_NO_FATAL_FAILURE(startWithDriver());
    uint16_t port = 0;
    const SeenRequest seen = acknowledged(0, port);
    const std::vector<DriverCall> responses = driver->calls("connectionResponse");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].address1, redirecting::loopback());
    EXPECT_EQ(responses[0].port1, port);
    EXPECT_EQ(responses[0].address2, kRemote);
    EXPECT_EQ(responses[0].port2, kRemotePort);
    EXPECT_TRUE(responses[0].accepted);

    // Sent after the acknowledgement, before the driver lets the connection through.
    seen.data("first-");
    seen.data("second-");
    // The round trip on the channel makes sure the tunnel has taken in both pieces before the
    // socket exists. Without it they might arrive after the pairing and the holding would go
    // untested.
    ASSERT_NO_FATAL_FAILURE(roundTrip(seen));
    const int application = redirect(port);
    seen.data("third");
    // 6 + 7 + 5 = 18 bytes, in the order they were sent and without gaps at the point where held
    // data gives way to new data.
    EXPECT_EQ(readExactly(application, 18), bytesOf("first-second-third"));

    ASSERT_EQ(platform::sendAll(application, "up", 2), 0u);
    EXPECT_TRUE(waitAtAp(seen.channel, QRTP_RECORD_DATA, bytesOf("up")));
    // Ends just the sending direction. The tunnel reads the end of the stream and reports it as a
    // CLOSE with reason 0, and the application can still observe the tunnel closing its side.
    platform::shutdownSocket(application, platform::SocketShutdown::Send);
    EXPECT_TRUE(waitAtAp(seen.channel, QRTP_RECORD_CLOSE, Bytes{0}));
    EXPECT_TRUE(endsWithoutData(application));
}

// One header and its expected fate. For a refused one, detail is the name looked up in the alert's
// details and value the text expected there.
struct HeaderCase {
    const char* name;
    uint8_t type;
    uint16_t length;
    const char* detail; // null: accepted
    const char* value;
};

class RedirectHeaders : public DynamicTcpTunnel, public testing::WithParamInterface<HeaderCase> {};

// The header otherwise names the waiting connection exactly, so a refusal can come from nothing
// but the type or the length. A pairing is recognised by data arriving, a refusal by the closed
// socket and alert 5030099.
TEST_P(RedirectHeaders, OnlyTheTwoTypesWithTheirLengthArePaired) {
    ASSERT_NO_FATAL_FAILURE(startWithDriver());
    uint16_t port = 0;
    const SeenRequest seen = acknowledged(0, port);
    RedirectHeader header = headerFor(kRemote, kRemotePort, port);
    header.type = GetParam().type;
    header.length = GetParam().length;
    const int application = redirect(port, redirecting::headerBytes(header));
    if (GetParam().detail == nullptr) {
        seen.data("paired");
        EXPECT_EQ(readExactly(application, 6), bytesOf("paired"));
        return;
    }
    EXPECT_TRUE(endsWithoutData(application));
    const std::optional<Ezo> refused = alerts.waitFor(5030099);
    ASSERT_TRUE(refused.has_value());
    // find gives null for a name that is absent, so this is checked before the text is compared.
    const char* value = refused->getDetails().find(GetParam().detail);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, GetParam().value);
}

// Both accepted types go with length 16. WrongLength keeps the valid type 18, so that the length
// is what gets refused, and the alert then reports 15 under "record length".
INSTANTIATE_TEST_SUITE_P(Headers, RedirectHeaders,
                         testing::Values(HeaderCase{"Standard", 18, 16, nullptr, nullptr},
                                         HeaderCase{"Legacy", 71, 16, nullptr, nullptr},
                                         HeaderCase{"WrongType", 19, 16, "type", "19"},
                                         HeaderCase{"WrongLength", 18, 15, "record length", "15"}),
                         [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

// Headers that are well formed but match nothing are dropped without an alert, unlike malformed
// ones, and they must not use up the waiting connection.
TEST_F(DynamicTcpTunnel, ASocketMatchingNoWaitingConnectionIsClosedQuietly) {
    ASSERT_NO_FATAL_FAILURE(startWithDriver());
    uint16_t port = 0;
    const SeenRequest seen = acknowledged(0, port);
    // Another application port, then another remote port than the waiting connection's.
    const uint16_t otherPort = freePort();
    const int stranger =
        redirect(otherPort, redirecting::headerBytes(headerFor(kRemote, kRemotePort, otherPort)));
    EXPECT_TRUE(endsWithoutData(stranger));
    // The right application port with another remote port.
    const int wrongRemote =
        redirect(port, redirecting::headerBytes(headerFor(kRemote, kRemotePort + 1, port)));
    EXPECT_TRUE(endsWithoutData(wrongRemote));
    // The next redirect runs between the same two ports. TCP tells connections apart by their
    // addresses and ports, so this socket has to go before the same pair can be used again.
    closeLocal(wrongRemote);
    // The waiting one still pairs (the driver would use a fresh connection from the same port).
    const int application = redirect(port);
    seen.data("mine");
    EXPECT_EQ(readExactly(application, 4), bytesOf("mine"));
    // Alerts are delivered through the dispatcher. Draining it first means that one still queued
    // would be counted here and not missed.
    drainDispatcher();
    EXPECT_TRUE(alerts.codes().empty());
}

struct LateCase {
    const char* name;
    int64_t elapsedMs;
    bool paired;
};

class PairingWindow : public DynamicTcpTunnel, public testing::WithParamInterface<LateCase> {};

TEST_P(PairingWindow, TheRedirectedSocketMustArriveWithinThreeSeconds) {
    // Installed before the tunnel starts, so that the beginning of the window and its end are read
    // from the same clock.
    FakeClock& clock = fakeClock.emplace();
    ASSERT_NO_FATAL_FAILURE(startWithDriver());
    uint16_t port = 0;
    const SeenRequest seen = acknowledged(0, port);
    clock.advanceMilliseconds(GetParam().elapsedMs);
    // The thread may be asleep while the fake clock moves. Waking it makes it compare the new time
    // with its deadline.
    tunnel->wakeUp();
    if (!GetParam().paired) {
        // Closed at the thread's next pass: the engine closes the channel.
        EXPECT_TRUE(seen.connection->channels().waitForClientClose(seen.channel, kWaitMs));
        // Comes after the channel is gone, so the header finds no waiting connection and the
        // socket is treated like a stranger's.
        const int late = redirect(port);
        EXPECT_TRUE(endsWithoutData(late));
        drainDispatcher();
        EXPECT_TRUE(alerts.codes().empty()) << "a late connection is no error";
        return;
    }
    const int application = redirect(port);
    seen.data("in time");
    EXPECT_EQ(readExactly(application, 7), bytesOf("in time"));
}

// The two sides of the limit: 2999 ms still pairs, while at 3000 ms the window is already over.
INSTANTIATE_TEST_SUITE_P(Windows, PairingWindow,
                         testing::Values(LateCase{"JustInTime", 2999, true},
                                         LateCase{"TooLate", 3000, false}),
                         [](const testing::TestParamInfo<LateCase>& info) { return info.param.name; });

// The 19 bytes are 1 for the type, 2 for the length and 16 for the record.
struct SilentCase {
    const char* name;
    size_t headerBytes; // sent of the 19
    bool alerted;
};

class SilentSockets : public DynamicTcpTunnel, public testing::WithParamInterface<SilentCase> {};

TEST_P(SilentSockets, ASocketWithoutItsHeaderStallsNothingAndIsClosedAfterTheWindow) {
    FakeClock& clock = fakeClock.emplace();
    ASSERT_NO_FATAL_FAILURE(startWithDriver());
    uint16_t port = 0;
    const SeenRequest seen = acknowledged(0, port);
    // This header never becomes complete, so it does not matter that it names another port than
    // the socket is bound to.
    Bytes partial = redirecting::headerBytes(headerFor(kRemote, kRemotePort, freePort()));
    partial.resize(GetParam().headerBytes);
    const int silent = keep(redirecting::connectRedirected(tunnel->getLocalPort(), freePort(), partial));

    // Accepted after the silent one, and served meanwhile.
    const int application = redirect(port);
    seen.data("not stalled");
    EXPECT_EQ(readExactly(application, 11), bytesOf("not stalled"));
    EXPECT_TRUE(nothingToRead(silent));

    // Moves exactly to the limit. The other connection has been paired by now, so the window
    // concerns just the silent socket.
    clock.advanceMilliseconds(QRTPTunnelTCP::PAIRING_WINDOW_MS);
    tunnel->wakeUp();
    EXPECT_TRUE(endsWithoutData(silent));
    if (GetParam().alerted) {
        const std::optional<Ezo> invalid = alerts.waitFor(5030099);
        ASSERT_TRUE(invalid.has_value());
        // A header cut short has no wrong type or length to report, so the alert carries no
        // details. A socket that sent nothing at all raises no alert.
        EXPECT_EQ(invalid->getDetails().getCount(), 0);
    } else {
        drainDispatcher();
        EXPECT_TRUE(alerts.codes().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, SilentSockets,
                         testing::Values(SilentCase{"Nothing", 0, false}, SilentCase{"FiveBytes", 5, true}),
                         [](const testing::TestParamInfo<SilentCase>& info) { return info.param.name; });

// The driver holds the connection until it is answered, so a failure has to be passed on as a
// refusal. The response repeats the application's port and the remote address, which tie it to the
// request.
TEST_F(DynamicTcpTunnel, AnAlertBeforeTheAcknowledgementRefusesTheHeldConnection) {
    ASSERT_NO_FATAL_FAILURE(startWithDriver());
    const uint16_t port = request();
    const SeenRequest seen = waitForRequest(0);
    seen.connection->sendAlert(seen.channel, 5030008, "Could not connect to server");
    ASSERT_TRUE(driver->waitFor("connectionResponse", 1, kWaitMs));
    const DriverCall response = driver->calls("connectionResponse")[0];
    EXPECT_FALSE(response.accepted);
    EXPECT_EQ(response.port1, port);
    EXPECT_EQ(response.address2, kRemote);
    EXPECT_TRUE(alerts.waitFor(5030008).has_value());
}

TEST_F(DynamicTcpTunnel, ACloseBeforeTheAcknowledgementAnswersNothing) {
    ASSERT_NO_FATAL_FAILURE(startWithDriver());
    request();
    const SeenRequest seen = waitForRequest(0);
    seen.send(QRTP_RECORD_CLOSE, {0});
    // Waiting for the tunnel's own CLOSE first shows that it is done with the connection. Checking
    // for responses earlier would prove nothing.
    EXPECT_TRUE(seen.connection->channels().waitForClientClose(seen.channel, kWaitMs));
    EXPECT_TRUE(driver->calls("connectionResponse").empty());
}

TEST_F(DynamicTcpTunnel, RemovingADestinationClosesItsConnectedConnectionsOnly) {
    ASSERT_NO_FATAL_FAILURE(startWithDriver());
    const uint32_t first = redirecting::address(10, 1, 2, 0);
    const uint32_t last = redirecting::address(10, 1, 2, 255);
    tunnel->addDestination(CountedPtr<Destination>(new Destination(first, last, 443, 443, "web", false)));
    uint16_t port = 0;
    const SeenRequest connected = acknowledged(0, port);
    const int application = redirect(port);
    connected.data("on");
    ASSERT_EQ(readExactly(application, 2), bytesOf("on"));
    const uint16_t openingPort = request(redirecting::address(10, 1, 2, 4));
    const SeenRequest opening = waitForRequest(1);

    tunnel->removeDestination(first, last, 443, 443, "WEB"); // another name: nothing happens
    tunnel->removeDestination(first, last, 443, 443, "web");
    EXPECT_TRUE(endsWithoutData(application));
    EXPECT_TRUE(connected.connection->channels().waitForClientClose(connected.channel, kWaitMs));
    EXPECT_TRUE(tunnel->findOverlappingDestination(first, last, 443, 443).isNull());

    // The one still opening finishes.
    opening.ack();
    // The first response belongs to the connected one, so the opening one's is the second, at
    // index 1.
    ASSERT_TRUE(driver->waitFor("connectionResponse", 2, kWaitMs));
    EXPECT_EQ(driver->calls("connectionResponse")[1].port1, openingPort);
    EXPECT_TRUE(driver->calls("connectionResponse")[1].accepted);
}

TEST_F(DynamicTcpTunnel, AConnectionToConfirmIsPutToTheUserFirst) {
    ASSERT_NO_FATAL_FAILURE(startWithDriver(&acceptor));
    const uint16_t port = request(kRemote, kRemotePort, 0, true);
    const SeenRequest seen = waitForRequest(0);
    EXPECT_EQ(acceptor.asked(),
              (std::vector<std::string>{"dynamic 127.0.0.1:" + std::to_string(port) + " 10.1.2.3:443"}));
    // Index 5 follows the three leading bytes and the two of the port, and holds the destination
    // kind. Asking the user first does not change it: 6 as without confirmation.
    EXPECT_EQ(seen.payload[5], 6);
}

TEST_F(DynamicTcpTunnel, ARefusedConnectionSendsNoRequestAndNoAnswer) {
    acceptor.setAnswer(false);
    ASSERT_NO_FATAL_FAILURE(startWithDriver(&acceptor));
    request(kRemote, kRemotePort, 0, true);
    // No request is expected, so the channel's CLOSE serves as the sign that the tunnel has dealt
    // with the refusal. The checks for absence are meaningful after it.
    ASSERT_TRUE(ap->received()
                    .waitForRecord(
                        [](const testap::ReceivedRecord& received) {
                            return received.record.type == QRTP_RECORD_CLOSE;
                        },
                        kWaitMs)
                    .has_value());
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_EQ(acceptor.asked().size(), 1u);
    EXPECT_TRUE(driver->calls("connectionResponse").empty());
}

TEST_F(DynamicTcpTunnel, StopEndsWaitingAndConnectedConnections) {
    ASSERT_NO_FATAL_FAILURE(startWithDriver());
    SeenRequest connected;
    const int application = connectedFirst(connected);
    uint16_t waitingPort = 0;
    const SeenRequest waiting = acknowledged(1, waitingPort);
    // A third state for stop to end: a socket that has sent the type byte and owes the remaining
    // 18 of its header.
    const int halfway = keep(redirecting::connectRedirected(tunnel->getLocalPort(), freePort(), {18}));

    tunnel->stop();
    EXPECT_TRUE(connected.connection->channels().waitForClientClose(connected.channel, kWaitMs));
    EXPECT_TRUE(waiting.connection->channels().waitForClientClose(waiting.channel, kWaitMs));
    EXPECT_TRUE(endsWithoutData(application));
    EXPECT_TRUE(endsWithoutData(halfway));
}

// A redirected program is any program of the machine, often slower to read than one the user
// pointed at a fixed tunnel: it is given three times as long.
TEST_F(DynamicTcpTunnel, ARedirectedProgramSilentPastTheFixedTimeOutIsResetOnlyAfterItsOwn) {
    FakeClock& clock = fakeClock.emplace();
    ASSERT_NO_FATAL_FAILURE(startWithDriver());
    SeenRequest seen;
    const int application = connectedFirst(seen);
    // 16 << 20 is 16 MiB. The application does not read, so the tunnel is left with data it cannot
    // write and its send timeout runs.
    sendInChunks(seen, pattern(16 << 20, 9)); // more than the kernel's buffers hold
    ASSERT_NO_FATAL_FAILURE(roundTrip(seen));

    clock.advanceMilliseconds(QRTPTunnelTCP::FIXED_SEND_TIMEOUT_MS);
    tunnel->wakeUp();
    // An answer on the channel shows the tunnel has made a pass after the clock moved and kept the
    // connection, so the check below is not simply too early.
    ASSERT_NO_FATAL_FAILURE(roundTrip(seen));
    const auto channel = seen.connection->channels().find(seen.channel);
    EXPECT_TRUE(channel && !channel->closedByClient);

    // Adds the difference, so the two steps together come to exactly REDIRECTED_SEND_TIMEOUT_MS
    // since the program stalled.
    clock.advanceMilliseconds(QRTPTunnelTCP::REDIRECTED_SEND_TIMEOUT_MS -
                              QRTPTunnelTCP::FIXED_SEND_TIMEOUT_MS);
    tunnel->wakeUp();
    EXPECT_TRUE(waitAtAp(seen.channel, QRTP_RECORD_CLOSE, Bytes{1}));
    // The application must see a reset and not an orderly end, which it could take for the
    // complete stream.
    EXPECT_EQ(howItEnds(application), StreamEnd::Reset);
}

} // namespace
