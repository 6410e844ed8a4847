// test-label: net
// Fixed TCP tunnels: local programs connect to the tunnel's listener; the test Access Point's
// hooks answer the connect requests by hand.
#include "base/net/TrafficCounters.h"
#include "fixtures/tunnels/TcpTunnelTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace tcptunneltest;

// Drives fixed tunnels from both ends: connectLocal() plays the local program, and
// waitForRequest() yields the connect request that reached the test Access Point, numbered from 0
// in order of arrival. The test then acknowledges, sends data, closes or raises an alert on that
// request's channel and watches the local socket. Local data moves to the Access Point only after
// the acknowledgement, and data from there is held until then. The remaining tests cover refusals,
// failures, stopping and the choice of the listening port.
class FixedTcpTunnel : public TcpTunnelToTestAp {};

// Adds the bare characters. Where the request wants a terminated text, the caller appends the zero
// byte itself.
void appendText(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// What a fixed tunnel's connect request must hold: no program, no checksum.
Bytes fixedRequest(uint16_t remotePort, const Bytes& destination, uint16_t sourcePort) {
    Bytes out{1, 2, 1};
    appendPort(out, remotePort);
    out.insert(out.end(), destination.begin(), destination.end());
    appendPort(out, sourcePort);
    // The source address is written as 1, 4 and the four bytes of 127.0.0.1. The last two zeros
    // are the empty program and the empty checksum, each reduced to its terminator.
    out.insert(out.end(), {1, 4, 127, 0, 0, 1, 0, 0});
    appendText(out, "TunnelTest/1.0");
    out.push_back(0);
    return out;
}

struct DestinationCase {
    std::string remoteHost;
    uint16_t remotePort;
    Bytes destination; // kind, length, name
};

class FixedDestinations : public FixedTcpTunnel, public testing::WithParamInterface<DestinationCase> {};

TEST_P(FixedDestinations, ConnectRequestNamesTheResourceAndTheLocalProgram) {
    ASSERT_NO_FATAL_FAILURE(startFixed(GetParam().remoteHost, GetParam().remotePort));
    const int local = connectLocal();
    const SeenRequest request = waitForRequest(0);
    // The source port is that of the program's own socket, so it is read from the socket and
    // cannot be a constant.
    EXPECT_EQ(request.payload, fixedRequest(GetParam().remotePort, GetParam().destination, portOf(local)));
}

Bytes named(const std::string& name) {
    Bytes out{5, static_cast<uint8_t>(name.size())};
    appendText(out, name);
    return out;
}

// DynamicTunnelHost is a special name: it is sent as kind 4 with length 0 and without its text. An
// address in dotted form gets no such treatment and travels as a name.
INSTANTIATE_TEST_SUITE_P(Hosts, FixedDestinations,
                         testing::Values(DestinationCase{"intranet.example", 8080, named("intranet.example")},
                                         DestinationCase{"DynamicTunnelHost", 3389, {4, 0}},
                                         DestinationCase{"10.0.0.7", 22, named("10.0.0.7")}));

// Collects the payloads of the DATA records that reach the Access Point, in their order.
class DataAtAp {
public:
    // The hook runs while the test waits, so both go through the mutex. Create the collector
    // before data can flow, or the first records are missed.
    explicit DataAtAp(testap::TestAccessPoint& ap) : ap(ap) {
        ap.script().setHook(QRTP_RECORD_DATA, [this](testap::ApConnection&, uint16_t, const Bytes& payload) {
            std::lock_guard lock(mutex);
            arrived.insert(arrived.end(), payload.begin(), payload.end());
            largest = std::max(largest, payload.size());
            changed.notify_all();
        });
    }
    // The hook captured this object, so it is taken out before the members go away.
    ~DataAtAp() { ap.script().setHook(QRTP_RECORD_DATA, {}); }
    // A copy would not be the object the hook writes to, and its destructor would remove the hook
    // of the original.
    DataAtAp(const DataAtAp&) = delete;
    DataAtAp& operator=(const DataAtAp&) = delete;

    // What has arrived once size bytes have (or the wait ran out).
    Bytes waitFor(size_t size) {
        std::unique_lock lock(mutex);
        // Returns early as soon as enough has arrived. After a timeout the caller gets the shorter
        // content and has to compare it, and a size of 0 gives what is there without waiting.
        changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return arrived.size() >= size; });
        return arrived;
    }
    size_t largestRecord() {
        std::lock_guard lock(mutex);
        return largest;
    }

private:
    testap::TestAccessPoint& ap;
    std::mutex mutex;
    std::condition_variable changed;
    Bytes arrived;
    size_t largest = 0;
};

TEST_F(FixedTcpTunnel, DataFlowsBothWaysAndAnAccessPointCloseEndsTheLocalConnection) {
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const int local = connectLocal();
    const SeenRequest request = waitForRequest(0);
    request.ack();
    request.data("hello");
    EXPECT_EQ(readExactly(local, 5), bytesOf("hello"));

    ASSERT_EQ(platform::sendAll(local, "world", 5), 0u);
    EXPECT_TRUE(waitAtAp(request.channel, QRTP_RECORD_DATA, bytesOf("world")));
    {
        // The pass that read it counted the connection.
        TrafficCounters connected;
        // The data record above has already reached the Access Point, so the count can be read
        // without a further wait.
        tunnel->getStatistics(connected);
        EXPECT_EQ(connected.getConnectionCount(), 1u);
    }

    request.send(QRTP_RECORD_CLOSE, {0});
    EXPECT_TRUE(endsWithoutData(local));
    EXPECT_TRUE(request.connection->channels().waitForClientClose(request.channel, kWaitMs))
        << "the engine closes the channel on its side too";

    TrafficCounters total;
    tunnel->getStatistics(total);
    // "world" went out and "hello" came in, five bytes each. The totals still include the
    // connection after it has closed, and they count payload without record headers.
    EXPECT_EQ(total.getBytesSent(), 5u);
    EXPECT_EQ(total.getBytesReceived(), 5u);
}

// The Access Point may send before it acknowledges. That data must neither reach the program early
// nor be overtaken by what follows the acknowledgement.
TEST_F(FixedTcpTunnel, DataSentBeforeTheAcknowledgementIsWrittenAtItBeforeNewerData) {
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const int local = connectLocal();
    const SeenRequest request = waitForRequest(0);
    request.data("early-");
    request.data("still-early-");
    // Once the round trip is answered, the tunnel has processed both records. An empty socket then
    // means held data, not data still on its way.
    ASSERT_NO_FATAL_FAILURE(roundTrip(request));
    EXPECT_TRUE(nothingToRead(local)) << "held until the acknowledgement";

    request.ack();
    request.data("late");
    // 6 + 12 + 4 = 22 bytes.
    EXPECT_EQ(readExactly(local, 22), bytesOf("early-still-early-late"));
}

TEST_F(FixedTcpTunnel, WhatTheProgramSendsBeforeTheAcknowledgementFollowsItInOrder) {
    // More than a record's worth: a record of it goes out with the acknowledgement, the rest after.
    Bytes expected(20000);
    // i * 31 alone would repeat every 256 bytes, and a lost or swapped block of that size would go
    // unnoticed. The slowly growing i / 253 makes neighbouring blocks differ.
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<uint8_t>(i * 31 + i / 253);
    DataAtAp data(*ap);
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const int local = connectLocal();
    // Sent before the request is even looked at. Whatever the tunnel does not read yet stays in
    // the socket buffers.
    ASSERT_EQ(platform::sendAll(local, expected.data(), expected.size()), 0u);
    const SeenRequest request = waitForRequest(0);
    ASSERT_NO_FATAL_FAILURE(roundTrip(request));
    // Asking for 0 bytes takes a snapshot at once. The round trip before it has given the tunnel
    // the chance to send something too early.
    EXPECT_TRUE(data.waitFor(0).empty()) << "nothing goes out before the acknowledgement";

    request.ack();
    ASSERT_EQ(platform::sendAll(local, "tail", 4), 0u);
    appendText(expected, "tail");
    const Bytes arrived = data.waitFor(expected.size());
    EXPECT_TRUE(arrived == expected) << arrived.size() << " bytes arrived";
    // The 20000 bytes are split up on the way: no record may carry more than one local read.
    EXPECT_LE(data.largestRecord(), static_cast<size_t>(QRTPTunnelTCP::MAX_LOCAL_READ));
}

TEST_F(FixedTcpTunnel, APingOnTheChannelIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    connectLocal();
    const SeenRequest request = waitForRequest(0);
    ASSERT_NO_FATAL_FAILURE(roundTrip(request));
    // roundTrip sends the ping. Its answer is an ACK whose payload names the type of the record it
    // answers.
    EXPECT_TRUE(waitAtAp(request.channel, QRTP_RECORD_ACK, Bytes{QRTP_RECORD_PING}));
}

TEST_F(FixedTcpTunnel, AChallengeOnTheChannelGoesToTheAuthenticationMessages) {
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    connectLocal();
    const SeenRequest request = waitForRequest(0);
    // Without an AuthListener the challenge is answered as cancelled, on the same channel.
    request.send(QRTP_RECORD_AUTH_CHALLENGE, testap::authChallengePayload("password", {{"user", ""}}));
    // The empty payload is the cancellation. The reply has to use the request's channel, since the
    // challenge belongs to that connection.
    EXPECT_TRUE(waitAtAp(request.channel, QRTP_RECORD_AUTH_CHALLENGE, Bytes{}));
}

struct LocalEnd {
    const char* name;
    bool reset;     // the local program resets the connection instead of closing it
    uint8_t reason; // CLOSE payload the tunnel sends
};

class LocalEnds : public FixedTcpTunnel, public testing::WithParamInterface<LocalEnd> {};

// Data is exchanged first so that the connection is established on both sides. An end before the
// acknowledgement would take another path than the one tested here.
TEST_P(LocalEnds, TheLocalProgramEndingSendsCloseWithItsReason) {
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const int local = connectLocal();
    const SeenRequest request = waitForRequest(0);
    request.ack();
    request.data("ready");
    ASSERT_EQ(readExactly(local, 5), bytesOf("ready"));

    if (GetParam().reset) {
        // A zero linger makes close send a reset: the tunnel's read fails.
        const linger abortive{1, 0};
        ASSERT_EQ(setsockopt(local, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
        closeLocal(local);
    } else {
        // An orderly end: the tunnel reads the end of the stream and gives reason 0, where the
        // failed read after a reset gives reason 1.
        platform::shutdownSocket(local, platform::SocketShutdown::Send);
    }
    EXPECT_TRUE(waitAtAp(request.channel, QRTP_RECORD_CLOSE, Bytes{GetParam().reason}));
}

INSTANTIATE_TEST_SUITE_P(Ends, LocalEnds,
                         testing::Values(LocalEnd{"Closed", false, 0}, LocalEnd{"Reset", true, 1}),
                         [](const testing::TestParamInfo<LocalEnd>& info) { return info.param.name; });

TEST_F(FixedTcpTunnel, LargeTransfersArriveByteExactInBothDirections) {
    constexpr size_t kSize = 4 * 1024 * 1024;
    Bytes upload(kSize);
    Bytes download(kSize);
    // Two different patterns, so that data sent back to its own side would not pass for the other
    // direction. The division keeps the blocks from repeating every 256 bytes.
    for (size_t i = 0; i < kSize; ++i) {
        upload[i] = static_cast<uint8_t>(i * 7 + i / 251);
        download[i] = static_cast<uint8_t>(i * 13 + i / 241);
    }
    DataAtAp data(*ap);
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const int local = connectLocal();
    const SeenRequest request = waitForRequest(0);
    request.ack();
    ASSERT_NO_FATAL_FAILURE(roundTrip(request));

    // 4 MiB exceed what the sockets may buffer, so sendAll can block until the tunnel has read on.
    // On its own thread it leaves the test free to wait for the arrivals.
    std::thread writer([&] { EXPECT_EQ(platform::sendAll(local, upload.data(), upload.size()), 0u); });
    const Bytes arrived = data.waitFor(kSize);
    EXPECT_TRUE(arrived == upload) << arrived.size() << " bytes arrived";
    EXPECT_LE(data.largestRecord(), static_cast<size_t>(QRTPTunnelTCP::MAX_LOCAL_READ));
    // Joined before the local socket is used for the other direction and before the buffer it
    // reads from goes out of scope.
    writer.join();

    constexpr size_t kChunk = 65536;
    // kSize is 64 times kChunk, so the last slice ends exactly at the end of the download and no
    // shorter remainder is needed.
    for (size_t offset = 0; offset < kSize; offset += kChunk)
        request.send(QRTP_RECORD_DATA, Bytes(download.begin() + offset, download.begin() + offset + kChunk));
    EXPECT_TRUE(readExactly(local, kSize) == download);
}

// One program that stops reading must cost just its own connection. The tunnel is set up by hand
// because the shorter send timeout goes in between construction and start.
TEST_F(FixedTcpTunnel, ALocalProgramThatDoesNotReadIsClosedAfterTheSendTimeOut) {
    tunnel = new QRTPTunnelTCP(serverHost(), ap->port(), "intranet.example", 8080, loopbackAddress(), 0);
    tunnel->setLocalSendTimeout(300);
    tunnel->setAlertListener(&alerts);
    ASSERT_TRUE(tunnel->start());
    const int reader = connectLocal();
    const SeenRequest served = waitForRequest(0);
    served.ack();

    // A small receive window, and nobody reading it.
    uint32_t error = 0;
    const int stuck = keep(platform::createTcpSocket(error));
    const int small = 4096;
    // Set before connecting, as the window offered to the peer is settled during the handshake.
    // This is why the socket is created here and not by connectLocal().
    ASSERT_EQ(setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    const platform::Ipv4Endpoint listener{tunnel->getLocalAddress(),
                                          platform::portToNetwork(tunnel->getLocalPort())};
    ASSERT_EQ(platform::connectWithTimeout(stuck, listener, kWaitMs), 0u);
    const SeenRequest flooded = waitForRequest(1);
    flooded.ack();
    const Bytes chunk(65536, 0x5A);
    // 256 chunks of 65536 bytes make 16 MiB, far beyond the small receive buffer, so the tunnel's
    // writes to this program come to a halt.
    for (int i = 0; i < 256; ++i)
        flooded.send(QRTP_RECORD_DATA, chunk);
    // Queued behind the flood but for the other connection: it has to get through although its
    // neighbour is stuck.
    served.data("still served");

    EXPECT_TRUE(flooded.connection->channels().waitForClientClose(flooded.channel, kWaitMs));
    EXPECT_EQ(readExactly(reader, 12), bytesOf("still served"));
}

TEST_F(FixedTcpTunnel, AnAcceptedConnectionIsAskedForOnTheDispatcherFirst) {
    acceptor.setAnswer(true);
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080, 0, &acceptor));
    const int local = connectLocal();
    const SeenRequest request = waitForRequest(0);
    // The question names the program's address and port and then the resource. It can be read
    // without waiting, since the request is sent only after the answer.
    EXPECT_EQ(acceptor.asked(), (std::vector<std::string>{"fixed 127.0.0.1:" + std::to_string(portOf(local)) +
                                                          " intranet.example:8080"}));
    request.ack();
    request.data("granted");
    EXPECT_EQ(readExactly(local, 7), bytesOf("granted"));
}

TEST_F(FixedTcpTunnel, ARefusedConnectionIsClosedWithoutAConnectRequest) {
    acceptor.setAnswer(false);
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080, 0, &acceptor));
    const int local = connectLocal();
    EXPECT_TRUE(endsWithoutData(local));
    // The channel that was opened for it is closed; a request would have come before that.
    EXPECT_TRUE(ap->received()
                    .waitForRecord(
                        [](const testap::ReceivedRecord& received) {
                            return received.record.type == QRTP_RECORD_CLOSE;
                        },
                        kWaitMs)
                    .has_value());
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_EQ(acceptor.asked().size(), 1u);
}

// The alert arrives in place of an acknowledgement. It has two effects: the program's connection
// ends without data, and the listener is given the same code.
TEST_F(FixedTcpTunnel, AnAlertOfTheAccessPointClosesTheConnectionAndIsShown) {
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const int local = connectLocal();
    const SeenRequest request = waitForRequest(0);
    request.connection->sendAlert(request.channel, 5030008, "Could not connect to server");
    EXPECT_TRUE(endsWithoutData(local));
    EXPECT_TRUE(alerts.waitFor(5030008).has_value());
}

TEST_F(FixedTcpTunnel, AnAccessPointThatGoesAwayEndsEveryConnection) {
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const int connected = connectLocal();
    const SeenRequest first = waitForRequest(0);
    first.ack();
    first.data("a");
    ASSERT_EQ(readExactly(connected, 1), bytesOf("a"));
    const int opening = connectLocal();
    waitForRequest(1);

    // Both connections run over this one link to the Access Point, so dropping it has to end the
    // established one and the one still waiting for its acknowledgement.
    first.connection->abort();
    EXPECT_TRUE(endsWithoutData(connected));
    EXPECT_TRUE(endsWithoutData(opening));
    // A new local connection takes a new engine.
    const int later = connectLocal();
    const SeenRequest again = waitForRequest(2);
    // The link differs from the dropped one, so the tunnel has built a new one without being
    // restarted. The request has index 2, as the count goes on across links.
    EXPECT_NE(again.connection, first.connection);
    again.ack();
    again.data("back");
    EXPECT_EQ(readExactly(later, 4), bytesOf("back"));
}

TEST_F(FixedTcpTunnel, AnUnreachableAccessPointClosesTheLocalConnectionWithAnAlert) {
    uint32_t error = 0;
    const int placeholder = platform::listenTcp("127.0.0.1", 0, error);
    ASSERT_GE(placeholder, 0);
    // Sends the tunnel to a port where nobody listens in place of the test Access Point. It has to
    // be set before the tunnel connects, and taking a port from a listener that was just closed
    // makes a refusal likely.
    tunneltest::resolvedPort() = portOf(placeholder);
    platform::closeSocket(placeholder); // nothing listens there any more
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const int local = connectLocal();
    EXPECT_TRUE(endsWithoutData(local));
    // Which code is raised depends on how connecting fails, so the test settles for there being an
    // alert.
    EXPECT_TRUE(alerts.waitForAny().has_value());
    EXPECT_EQ(requestCount(), 0u);
}

TEST_F(FixedTcpTunnel, StopEndsEveryConnectionAndItsChannel) {
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const int connected = connectLocal();
    const SeenRequest first = waitForRequest(0);
    first.ack();
    first.data("a");
    ASSERT_EQ(readExactly(connected, 1), bytesOf("a"));
    const int opening = connectLocal();
    const SeenRequest second = waitForRequest(1);

    // One connection has carried data and the other is still unacknowledged, so stop() is tested
    // on both states at once.
    tunnel->stop();
    // Every channel is gone once stop returns: the engine has reported each one closed.
    EXPECT_TRUE(first.connection->channels().waitForClientClose(first.channel, kWaitMs));
    EXPECT_TRUE(second.connection->channels().waitForClientClose(second.channel, kWaitMs));
    EXPECT_TRUE(endsWithoutData(connected));
    EXPECT_TRUE(endsWithoutData(opening));
}

struct PortInUseCase {
    const char* name;
    bool dynamic;
};

class PortInUse : public FixedTcpTunnel, public testing::WithParamInterface<PortInUseCase> {};

// The port passed in is a wish for a fixed tunnel, which moves to another one when it is taken.
// For a dynamic tunnel it is binding, and the failure must be reported.
TEST_P(PortInUse, AFixedTunnelTakesAnyFreePortADynamicOneFails) {
    uint32_t error = 0;
    const int holder = keep(platform::listenTcp("127.0.0.1", 0, error));
    ASSERT_GE(holder, 0);
    const uint16_t taken = portOf(holder);
    if (GetParam().dynamic) {
        try {
            // The constructor itself binds, so the exception comes from here and start() is not
            // reached. The alert's details name the call that failed.
            QRTPTunnelTCP refused(serverHost(), ap->port(), loopbackAddress(), taken);
            ADD_FAILURE() << "bound a port in use";
        } catch (const Ezo& failure) {
            EXPECT_EQ(failure.getCode(), 5030014u);
            EXPECT_NE(failure.getDetails().find("bind"), nullptr);
        }
        return;
    }
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080, taken));
    // Not the taken port, and not 0 either, which would mean that the port really bound was not
    // read back. The connection below then proves that the reported port is served.
    EXPECT_NE(tunnel->getLocalPort(), taken);
    EXPECT_NE(tunnel->getLocalPort(), 0);
    const int local = connectLocal();
    const SeenRequest request = waitForRequest(0);
    request.ack();
    request.data("served");
    EXPECT_EQ(readExactly(local, 6), bytesOf("served"));
}

INSTANTIATE_TEST_SUITE_P(Forms, PortInUse,
                         testing::Values(PortInUseCase{"Fixed", false}, PortInUseCase{"Dynamic", true}),
                         [](const testing::TestParamInfo<PortInUseCase>& info) { return info.param.name; });

TEST_F(FixedTcpTunnel, TheBroadcastAddressIsNoListenAddress) {
    try {
        QRTPTunnelTCP refused(serverHost(), ap->port(), "intranet.example", 80, 0xFFFFFFFF, 0);
        ADD_FAILURE() << "listened on 255.255.255.255";
    } catch (const Ezo& failure) {
        EXPECT_EQ(failure.getCode(), 5030013u);
    }
}

// A cut name would ask the Access Point for another host: the connection ends unannounced instead.
TEST_F(FixedTcpTunnel, AHostNameLongerThanAConnectRequestTakesEndsTheConnectionWithAnAlert) {
    // 256 is one more than the request's single length byte can express. Cast to that byte it
    // would become 0.
    ASSERT_NO_FATAL_FAILURE(startFixed(std::string(256, 'h'), 8080));
    const int local = connectLocal();
    const std::optional<Ezo> refused = alerts.waitFor(5030191);
    ASSERT_TRUE(refused.has_value());
    // The alert states the real length, before any shortening.
    EXPECT_STREQ(refused->getDetails().find("length"), "256");
    EXPECT_TRUE(endsWithoutData(local));
    EXPECT_EQ(requestCount(), 0u);
}

} // namespace
