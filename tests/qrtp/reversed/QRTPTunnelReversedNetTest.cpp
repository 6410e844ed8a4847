// test-label: net
// The reverse tunnel against the test Access Point's address service, with a recording stand-in
// for the privileged service. Flows to local services use a real address of this computer as the
// "acquired" one, so local sockets can be bound to it without changing the network.
#include "base/net/RecentFlowTable.h"
#include "fixtures/fakes/FakeClock.h"
#include "fixtures/privileged/RecordingDriverController.h"
#include "fixtures/privileged/RecordingQuillon.h"
#include "fixtures/privileged/RedirectingDriver.h"
#include "fixtures/tunnels/TcpTunnelTestSupport.h"
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketIo.h"
#include "platform/netconfig/NetInterfaces.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/reversed/QRTPTunnelReversed.h"
#include "qrtp/reversed/ReversedEndpoint.h"
#include "qrtp/tunnel/QRTPTunnelListener.h"
#include "testap/services/ApAddressService.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using tcptunneltest::Bytes;
using tcptunneltest::kWaitMs;
using testap::ApAddressService;
using FlowState = ApAddressService::FlowState;

const uint8_t kReversedDigest[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                     0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
// In host order, as the address service reports requests; the tunnel, the driver and the
// privileged service are compared in network order, hence the conversions below. Replies built by
// hand spell it as 10, 64, 0, 1.
constexpr uint32_t kPoolAddress = 0x0A400001; // 10.64.0.1
constexpr uint32_t kInternal = 0x0A010203;    // 10.1.2.3, the peer in the Access Point's network
constexpr uint16_t kInternalPort = 4444;

// A non-loopback address of this computer (network order); 0 when it has none.
uint32_t ownAddress() {
    std::vector<platform::InterfaceIpv4Address> table;
    if (!platform::NetInterfaces::current().localIpv4Addresses(table))
        return 0;
    for (const platform::InterfaceIpv4Address& entry : table)
        if (entry.address != 0 && (platform::addressFromNetwork(entry.address) >> 24) != 127)
            return entry.address;
    return 0;
}

// Answers reverse questions as told and records them.
class ReverseAcceptListener : public AcceptListener {
public:
    explicit ReverseAcceptListener(bool answer) : answer(answer) {}
    // Forward questions are refused and not recorded, so the list holds reverse questions alone.
    bool acceptConnection(const char*, uint16_t, const char*, uint16_t) override { return false; }
    bool acceptDynamicConnection(const char*, uint16_t, const char*, uint16_t) override { return false; }
    bool acceptReverseConnection(uint8_t protocol, const char*, const char*, const char* sourceIp,
                                 uint16_t sourcePort, const char* destinationIp,
                                 uint16_t destinationPort) override {
        std::lock_guard lock(mutex);
        // std::to_string promotes the uint8_t to int, so the protocol appears as a number and not
        // as a character.
        asked.push_back(std::to_string(protocol) + " " + sourceIp + ":" + std::to_string(sourcePort) +
                        " -> " + destinationIp + ":" + std::to_string(destinationPort));
        return answer;
    }
    // Returns a copy made under the lock, so the test can look at it while the tunnel may still be
    // asking.
    std::vector<std::string> questions() {
        std::lock_guard lock(mutex);
        return asked;
    }

private:
    const bool answer;
    std::mutex mutex;
    std::vector<std::string> asked;
};

// Keeps every connection to the Access Point blocked and counts the attempts.
class BlockingTunnelListener : public QRTPTunnelListener {
public:
    // Returning true is what blocks the connection. The count goes up under the same mutex that
    // the waiting test holds when it checks, so no attempt slips by unnoticed.
    bool isConnectBlocked(const std::string&, uint16_t) override {
        std::lock_guard lock(mutex);
        ++attempts;
        changed.notify_all();
        return true;
    }
    void onTunnelConnected(const std::string&, uint16_t) override {}
    void onTunnelDisconnected(const std::string&, uint16_t) override {}
    void onTunnelAcquireAddress(const std::string&, uint16_t, uint32_t) override {}
    // Satisfied by attempts made before the call as well, since it compares the running total. It
    // gives false when kWaitMs passes first.
    bool waitForAttempts(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return attempts >= count; });
    }
    int count() {
        std::lock_guard lock(mutex);
        return attempts;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int attempts = 0;
};

// Fixture for a tunnel, an Access Point with the address service, and recorders for alerts, driver
// calls and privileged calls. A test calls startAp and then startTunnel, or startWithOwnAddress,
// which does both and also acquires the address. What the tunnel did is then read from the
// recorders and from the Access Point's view of the channels.
class ReverseTunnelNet : public tunneltest::TunnelToTestAp {
protected:
    void SetUp() override {
        TunnelToTestAp::SetUp();
        usercomm::UserCommunication::start(); // false when an earlier test started it
    }

    // The order matters: the tunnel stops first, then the jobs already posted run out, then the
    // driver recorder goes, which was built on the tunnel, and the tunnel reference last. Tests
    // that stopped the tunnel themselves cause a second stop here.
    void TearDown() override {
        // There is no tunnel when a test was skipped because the computer has no usable address.
        if (tunnel)
            tunnel->stop();
        drainDispatcher();
        driver.reset();
        tunnel.release();
        for (const int fd : locals)
            platform::closeSocket(fd);
        ap.reset(); // its connections use the address service
        addresses.reset();
        TunnelToTestAp::TearDown();
    }

    // Every job posted before has run.
    static void drainDispatcher() {
        // Posts a marker and waits until it has run. That proves the earlier jobs are done because
        // the dispatcher takes jobs in the order they were posted.
        Reference<tcptunneltest::DispatcherMarker> marker(new tcptunneltest::DispatcherMarker);
        usercomm::UserCommunication::post(marker, tcptunneltest::DispatcherMarker::handle);
        ASSERT_TRUE(marker->ran.wait(kWaitMs));
    }

    // The Access Point again, now with the address service.
    void startAp(ApAddressService::Settings settings = {}) {
        // The old Access Point goes before its address service is replaced, for the same reason as
        // in TearDown: its connections use that service.
        ap.reset();
        addresses = std::make_unique<ApAddressService>(settings);
        testap::TestAccessPoint::Config config;
        config.certificateChainFile = server.chainFile;
        config.keyFile = server.keyFile;
        config.services.push_back(addresses->factory());
        ap = std::make_unique<testap::TestAccessPoint>(config);
        ap->start();
        // The new Access Point may listen on a different port, so the port shared with the base
        // fixture's support code is set again before a tunnel connects.
        tunneltest::resolvedPort() = ap->port();
    }

    // Needs startAp first, since it takes the port from the Access Point. Budget, listeners and
    // the driver recorder are attached before start, so that nothing from the first connection on
    // goes unrecorded. A failing ASSERT leaves this helper alone; the calling test goes on.
    void startTunnel(AcceptListener* acceptListener = nullptr) {
        tunnel = new QRTPTunnelReversed("ap.example", ap->port(), kReversedDigest, quillon.factory());
        tunnel->setOutputBudget(&budget);
        tunnel->setAlertListener(&alerts);
        tunnel->setAcceptListener(acceptListener);
        driver = std::make_unique<RecordingDriverController>(*tunnel);
        ASSERT_TRUE(tunnel->start());
    }

    // Pool of one: this computer's own address, so local services can listen on it.
    bool startWithOwnAddress(AcceptListener* acceptListener = nullptr) {
        // Gives false when there is nothing but loopback, before anything was started, so that the
        // caller can skip the test.
        own = ownAddress();
        if (own == 0)
            return false;
        ApAddressService::Settings settings;
        // own is in network order, while the service's settings take host order.
        settings.firstAddress = platform::addressFromNetwork(own);
        settings.poolSize = 1;
        startAp(settings);
        startTunnel(acceptListener);
        // A failed acquisition is reported here but does not change the return value, which tells
        // just whether a usable address was found.
        EXPECT_EQ(tunnel->acquireAddress(kWaitMs), 0);
        return true;
    }

    // The Access Point opens a TCP channel toward the local end-point.
    uint16_t offerTcp(const platform::Ipv4Endpoint& at) {
        testap::ChannelOffer offer;
        // Only the port of the end-point goes into the offer. The address is left out on purpose
        // of the offer's meaning: the tunnel connects to the address it acquired.
        offer.clientPort = reversedHostPort(at);
        offer.internalAddress = kInternal;
        offer.internalPort = kInternalPort;
        return addresses->offer(connection(), offer);
    }

    // Waits for the first connection, index 0, so it can be called right after the tunnel started.
    testap::ApConnection& connection() {
        Reference<testap::ApConnection> found = ap->waitForConnection(0, kWaitMs);
        EXPECT_TRUE(found);
        return *found; // the Access Point keeps it
    }

    // Without a payload argument, any payload matches. An empty Bytes is a stricter demand: the
    // record must carry no payload at all.
    bool waitAtAp(uint16_t channel, uint8_t type, std::optional<Bytes> payload = std::nullopt) {
        return ap->received()
            .waitForRecord(
                [&](const testap::ReceivedRecord& received) {
                    return received.record.channel == channel && received.record.type == type &&
                           (!payload || received.record.payload == *payload);
                },
                kWaitMs)
            .has_value();
    }

    // Counts what has arrived up to now and does not wait. A zero means something just after the
    // test has waited for a later event.
    size_t countAtAp(uint16_t channel, uint8_t type) {
        size_t count = 0;
        for (const testap::ReceivedRecord& received : ap->received().records())
            count += received.record.channel == channel && received.record.type == type ? 1 : 0;
        return count;
    }

    // The connection is looked up first, with a wait of its own, so a call can take up to twice
    // kWaitMs.
    bool waitFlow(uint16_t channel, const std::function<bool(const ApAddressService::Flow&)>& match) {
        return addresses->waitForFlow(connection().id(), channel, match, kWaitMs);
    }

    // Hands the socket to TearDown for closing, so a test that ends early through an ASSERT does
    // not leak it.
    int local(int fd) {
        locals.push_back(fd);
        return fd;
    }

    // A UDP socket bound to address (network order) and a free port.
    int udpSocket(uint32_t address, uint16_t port, uint16_t& bound) {
        uint32_t error = 0;
        const int fd = local(platform::createUdpSocket(error));
        // Port 0 lets the kernel choose. A caller that needs the same number on a second address
        // passes the port it got the first time.
        platform::Ipv4Endpoint at = reversedEndpoint(address, port);
        EXPECT_EQ(platform::bindSocket(fd, at), 0u);
        // Reads back the end-point, because the port chosen by the kernel is not known before the
        // bind.
        platform::localAddress(fd, at);
        bound = reversedHostPort(at);
        return fd;
    }

    // Waits for one datagram and returns its bytes; a receive error gives an empty result. The
    // sender goes to lastFrom, which the next call overwrites, so check it before receiving again.
    Bytes receiveDatagram(int fd) {
        uint32_t error = 0;
        EXPECT_EQ(platform::waitReadable(fd, kWaitMs, nullptr, error), platform::WaitResult::Ready);
        Bytes buffer(2048);
        platform::Ipv4Endpoint from;
        bool truncated = false;
        const int got = platform::receiveDatagram(fd, buffer.data(), buffer.size(), from, truncated, error);
        buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
        lastFrom = from;
        return buffer;
    }

    // The tunnel is given pointers to the alerts and the budget and a factory from quillon. As
    // fixture members they outlive it, since TearDown stops and releases the tunnel while they
    // still exist.
    RecordingQuillon quillon;
    tcptunneltest::RecordingAlerts alerts;
    // The first limit is 1 MiB, the second 64 MiB. The 12 MiB that the late reader is sent lie
    // between the two.
    LocalOutputBudget budget{1 << 20, 64 << 20}; // small, so that a test reaches past it
    std::unique_ptr<ApAddressService> addresses;
    Reference<QRTPTunnelReversed> tunnel;
    std::unique_ptr<RecordingDriverController> driver;
    std::vector<int> locals;
    // Network order; stays 0 until startWithOwnAddress has found an address.
    uint32_t own = 0;
    platform::Ipv4Endpoint lastFrom;
};

TEST_F(ReverseTunnelNet, FirstRequestAsksForNoAddressAndTheReplyIsAcquired) {
    startAp();
    startTunnel();
    // The result is 0 when the address is held and -1 when it could not be had in time or was
    // refused.
    ASSERT_EQ(tunnel->acquireAddress(kWaitMs), 0);

    const std::optional<ApAddressService::Request> request = addresses->waitForRequest(0, kWaitMs);
    ASSERT_TRUE(request);
    // Zero stands for "no particular address"; a repeated request names the earlier address
    // instead.
    EXPECT_EQ(request->requested, 0u);
    // Checked with ASSERT because the ranges below reach up to offset 19 of the payload: three
    // leading bytes, then the 16 digest bytes.
    ASSERT_GE(request->payload.size(), 24u);
    EXPECT_EQ(Bytes(request->payload.begin(), request->payload.begin() + 3), (Bytes{1, 2, 0}));
    EXPECT_EQ(Bytes(request->payload.begin() + 3, request->payload.begin() + 19),
              Bytes(kReversedDigest, kReversedDigest + 16));

    const std::vector<RecordingQuillon::Call> calls = quillon.calls();
    // Exactly one call: the address is added once and nothing is released along the way.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, RecordingQuillon::Call::Acquire);
    EXPECT_EQ(calls[0].address, platform::addressToNetwork(kPoolAddress));
    EXPECT_EQ(calls[0].host, "ap.example");
    EXPECT_EQ(tunnel->getAcquiredAddress(), platform::addressToNetwork(kPoolAddress));
    const std::vector<DriverCall> told = driver->calls("acquiredAddress");
    ASSERT_FALSE(told.empty());
    // The driver may have been told other values earlier; what counts is that the last one is the
    // acquired address.
    EXPECT_EQ(told.back().address1, platform::addressToNetwork(kPoolAddress));
    TrafficCounters statistics;
    tunnel->getStatistics(statistics);
    EXPECT_EQ(statistics.getAcquiredAddress(), platform::addressToNetwork(kPoolAddress));
}

TEST_F(ReverseTunnelNet, LostAcquireChannelReleasesTheAddressAndAsksForItAgain) {
    startAp();
    startTunnel();
    ASSERT_EQ(tunnel->acquireAddress(kWaitMs), 0);
    // Kept to tell the two acquisitions apart, since the new request must come on another channel.
    const uint16_t first = addresses->waitForRequest(0, kWaitMs)->channel;

    // The Access Point ends the channel that carries the address, which takes the address away
    // from the client.
    addresses->revoke(connection(), first);

    // The client gives the address back on the lost channel (the Access Point ignores what comes
    // after its CLOSE, but counts it) and asks anew for the same one.
    EXPECT_TRUE(connection().channels().waitFor(
        first,
        [](const testap::ApChannels::Channel& channel) {
            return channel.ignored >= 1 && channel.closedByClient;
        },
        kWaitMs));
    // Index 1 is the second request; index 0 was the one made at the start.
    const std::optional<ApAddressService::Request> again = addresses->waitForRequest(1, kWaitMs);
    ASSERT_TRUE(again);
    EXPECT_NE(again->channel, first);
    EXPECT_EQ(again->requested, kPoolAddress);
    // The expected calls in order are acquire, release, acquire. The release has to come before
    // the second acquire although both concern the same address.
    const std::vector<RecordingQuillon::Call> calls = quillon.waitForCalls(3);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].kind, RecordingQuillon::Call::Release);
    EXPECT_EQ(calls[1].address, platform::addressToNetwork(kPoolAddress));
    EXPECT_EQ(calls[2].kind, RecordingQuillon::Call::Acquire);
    EXPECT_EQ(calls[2].address, platform::addressToNetwork(kPoolAddress));
    for (const RecordingQuillon::Call& call : calls)
        EXPECT_FALSE(call.onEngineThread) << "the engine thread waited for the service";
    EXPECT_TRUE(driver->waitFor("acquiredAddress", 3, kWaitMs)); // the address, 127.0.0.1, the address
    EXPECT_EQ(driver->calls("acquiredAddress")[1].address1, platform::addressToNetwork(0x7F000001));
}

TEST_F(ReverseTunnelNet, MalformedAndUnsolicitedRepliesChangeNothing) {
    startAp();
    // Turned off before the tunnel starts, so that the replies built by hand below are the only
    // ones it gets.
    addresses->setAnswering(false);
    startTunnel();
    // acquireAddress blocks until a reply is taken, so it runs on a thread of its own while this
    // one plays the Access Point. If an ASSERT ends the test early, the future's destructor still
    // waits for that call to return.
    auto acquired = std::async(std::launch::async, [&] { return tunnel->acquireAddress(kWaitMs); });
    const std::optional<ApAddressService::Request> request = addresses->waitForRequest(0, kWaitMs);
    ASSERT_TRUE(request);
    // This local name hides the fixture's ap, so the calls below go to the connection and not to
    // the Access Point.
    testap::ApConnection& ap = connection();

    const std::vector<Bytes> malformed = {
        {4, 10, 64, 0, 9, 0}, // six bytes
        {4, 10, 64, 0},       // four bytes
        {5, 10, 64, 0, 9},    // not an IPv4 tag
        {},
    };
    for (const Bytes& reply : malformed)
        ASSERT_TRUE(ap.sendRecord(request->channel, QRTP_RECORD_ACQUIRE_IP_REPLY, reply));
    // Records of a channel are taken in order: the good reply comes after every faulty one.
    ASSERT_TRUE(ap.sendRecord(request->channel, QRTP_RECORD_ACQUIRE_IP_REPLY, {4, 10, 64, 0, 1}));
    EXPECT_EQ(acquired.get(), 0);

    // Unsolicited: a reply while the address is held.
    ASSERT_TRUE(ap.sendRecord(request->channel, QRTP_RECORD_ACQUIRE_IP_REPLY, {4, 10, 64, 0, 7}));
    // The ping serves as a barrier: its answer on the same channel shows that the reply sent
    // before it has been dealt with, so the checks below do not run too early.
    ap.pingChannel(request->channel);
    ASSERT_TRUE(ap.channels().waitForPingAnswers(request->channel, 1, kWaitMs));

    const std::vector<RecordingQuillon::Call> calls = quillon.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].address, platform::addressToNetwork(kPoolAddress));
    EXPECT_EQ(tunnel->getAcquiredAddress(), platform::addressToNetwork(kPoolAddress));
}

TEST_F(ReverseTunnelNet, RefusedAcquisitionFails) {
    startAp();
    // The code given here must reach the user as an alert, which is checked below.
    addresses->refuseAcquisitions(5030158, "No address for you");
    startTunnel();
    EXPECT_EQ(tunnel->acquireAddress(kWaitMs), -1);
    EXPECT_TRUE(alerts.waitFor(5030158));
    // No address was granted, so there is nothing to ask of the privileged service.
    EXPECT_TRUE(quillon.calls().empty());
}

// ezoCode and winError are what the privileged service reports along with its failure; result is
// what acquireAddress must return for it.
struct LocalAddCase {
    const char* name;
    uint32_t ezoCode;
    uint32_t winError;
    int result;
};

class ReverseTunnelLocalAdd : public ReverseTunnelNet, public testing::WithParamInterface<LocalAddCase> {};

TEST_P(ReverseTunnelLocalAdd, FailedAddReleasesUnlessAddressIsPresent) {
    const LocalAddCase& test = GetParam();
    // The service reports failure in all three cases. With 0 and 1221 the address is there
    // already, so the acquisition still counts as a success.
    quillon.setAcquireResult(false, test.ezoCode, test.winError);
    startAp();
    startTunnel();
    EXPECT_EQ(tunnel->acquireAddress(kWaitMs), test.result);
    const uint16_t channel = addresses->waitForRequest(0, kWaitMs)->channel;
    // The address is kept in this case, so there is no release or alert to look for.
    if (test.result == 0) {
        EXPECT_EQ(tunnel->getAcquiredAddress(), platform::addressToNetwork(kPoolAddress));
        return;
    }
    // The Access Point did grant the address, so after the failed local step it must be given
    // back.
    EXPECT_TRUE(waitAtAp(channel, QRTP_RECORD_RELEASE_IP, Bytes{}));
    // The service's own code is shown when it has one: 5030167 for NotAdministrator.
    // NothingReported has code 0 and falls back to 5030158.
    const std::optional<Ezo> alert = alerts.waitFor(test.ezoCode != 0 ? test.ezoCode : 5030158);
    ASSERT_TRUE(alert);
    EXPECT_EQ(driver->calls("acquiredAddress").back().address1, platform::addressToNetwork(0x7F000001));
}

// The names become part of the test names, so they must be unique and, as GoogleTest asks, free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ReverseTunnelLocalAdd,
                         testing::Values(LocalAddCase{"AlreadyPresent", 0, 1221, 0},
                                         LocalAddCase{"NotAdministrator", 5030167, 6, -1},
                                         LocalAddCase{"NothingReported", 0, 0, -1}),
                         [](const testing::TestParamInfo<LocalAddCase>& info) { return info.param.name; });

TEST_F(ReverseTunnelNet, LoopbackAddressFromTheAccessPointIsNeverTaken) {
    ApAddressService::Settings settings;
    settings.firstAddress = 0x7F000005; // 127.0.0.5
    startAp(settings);
    startTunnel();
    EXPECT_EQ(tunnel->acquireAddress(kWaitMs), -1);
    // The address is turned down by giving it back to the Access Point, and the privileged service
    // is not asked at all.
    EXPECT_TRUE(waitAtAp(addresses->waitForRequest(0, kWaitMs)->channel, QRTP_RECORD_RELEASE_IP, Bytes{}));
    EXPECT_TRUE(quillon.calls().empty());
}

TEST_F(ReverseTunnelNet, OffersBeforeAcquisitionAreClosedWithReasonTwo) {
    startAp();
    // Without an answer the tunnel stays connected but holds no address, which is the state the
    // offers must meet.
    addresses->setAnswering(false);
    startTunnel();
    auto acquired = std::async(std::launch::async, [&] { return tunnel->acquireAddress(kWaitMs); });
    const std::optional<ApAddressService::Request> request = addresses->waitForRequest(0, kWaitMs);
    ASSERT_TRUE(request);

    for (const uint8_t protocol : {testap::ChannelOffer::kTcp, testap::ChannelOffer::kUdp}) {
        testap::ChannelOffer offer;
        offer.protocol = protocol;
        offer.clientPort = 8080;
        offer.internalPort = kInternalPort;
        offer.internalAddress = kInternal;
        const uint16_t channel = addresses->offer(connection(), offer);
        // The single payload byte 2 is the reason. Matching the payload keeps a CLOSE for another
        // reason from passing.
        EXPECT_TRUE(waitAtAp(channel, QRTP_RECORD_CLOSE, Bytes{2})) << static_cast<int>(protocol);
    }
    // The refused offers must not disturb the pending request: the reply still completes it, which
    // also lets the waiting thread end.
    ASSERT_TRUE(connection().sendRecord(request->channel, QRTP_RECORD_ACQUIRE_IP_REPLY, {4, 10, 64, 0, 1}));
    EXPECT_EQ(acquired.get(), 0);
}

TEST_F(ReverseTunnelNet, TcpOfferReachesTheListenerOnTheAcquiredAddressOnly) {
    if (!startWithOwnAddress()) {
        GTEST_SKIP() << "this computer has no address but loopback";
    }
    uint32_t error = 0;
    const int listener = local(platform::listenTcp(platform::ipv4Text(own), 0, error));
    ASSERT_NE(listener, platform::kInvalidSocket);
    platform::Ipv4Endpoint at;
    platform::localAddress(listener, at);
    const uint16_t port = reversedHostPort(at);

    testap::ChannelOffer offer;
    offer.clientAddress = 0x7F000001; // named by the Access Point, never used
    offer.clientPort = port;
    offer.internalAddress = kInternal;
    offer.internalPort = kInternalPort;
    const uint16_t channel = addresses->offer(connection(), offer);

    const int accepted = local(platform::acceptConnection(listener, kWaitMs, nullptr, error));
    ASSERT_NE(accepted, platform::kInvalidSocket);
    platform::Ipv4Endpoint peer;
    platform::peerAddress(accepted, peer);
    EXPECT_EQ(peer.address, own); // the tunnel's socket is bound to the acquired address
    EXPECT_TRUE(waitAtAp(channel, QRTP_RECORD_CONNECT, Bytes{0, 0}));
    // The Access Point must see the flow as established before it sends data on the channel.
    ASSERT_TRUE(waitFlow(channel, [](const auto& flow) { return flow.state == FlowState::Established; }));

    ASSERT_TRUE(addresses->send(connection(), channel, tcptunneltest::bytesOf("hello")));
    char buffer[16] = {};
    std::string got;
    // TCP may hand over the five bytes in several pieces, so the loop collects them. A result of 0
    // or less fails the test instead of looping for ever.
    while (got.size() < 5) {
        const int n = platform::receiveSome(accepted, buffer, sizeof buffer, error);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "hello");
    ASSERT_EQ(platform::sendAll(accepted, "world", 5), 0u);
    EXPECT_TRUE(
        waitFlow(channel, [](const auto& flow) { return flow.received == tcptunneltest::bytesOf("world"); }));
    // The first argument is the protocol, 1 for TCP and 2 for UDP as in the UDP test. The two
    // calls after it change one value each, to show that protocol and peer port both take part in
    // the match.
    EXPECT_TRUE(tunnel->hasServerFlow(1, 0, port, platform::addressToNetwork(kInternal), kInternalPort));
    EXPECT_FALSE(tunnel->hasServerFlow(2, 0, port, platform::addressToNetwork(kInternal), kInternalPort));
    EXPECT_FALSE(tunnel->hasServerFlow(1, 0, port, platform::addressToNetwork(kInternal), kInternalPort + 1));
    EXPECT_EQ(driver->calls("addLocalToOrg").size(), 1u);

    // The local service ends the connection: the Access Point hears of it.
    platform::shutdownSocket(accepted, platform::SocketShutdown::Both);
    EXPECT_TRUE(waitFlow(channel, [](const auto& flow) { return flow.state == FlowState::ClosedByClient; }));
    // The driver entry counted above must be taken back when the connection ends.
    EXPECT_TRUE(driver->waitFor("removeLocalToOrg", 1, kWaitMs));
}

TEST_F(ReverseTunnelNet, TcpOfferWithoutListenerSendsNothing) {
    if (!startWithOwnAddress()) {
        GTEST_SKIP() << "this computer has no address but loopback";
    }
    // A port nobody listens on: bound, never listening.
    uint32_t error = 0;
    const int holder = local(platform::createTcpSocket(error));
    platform::Ipv4Endpoint at = reversedEndpoint(own, 0);
    // The bound socket keeps the port occupied, so no other program can start listening on it
    // during the test and the connect is bound to fail.
    ASSERT_EQ(platform::bindSocket(holder, at), 0u);
    platform::localAddress(holder, at);

    const uint16_t channel = offerTcp(at);

    // The failed connect takes its driver entry back; nothing went to the Access Point.
    ASSERT_TRUE(driver->waitFor("removeLocalToOrg", 1, kWaitMs));
    // The driver call may come before the rest of the clean-up, so the posted jobs are run out
    // before the records are counted.
    drainDispatcher();
    connection().pingChannel(0);
    EXPECT_EQ(countAtAp(channel, QRTP_RECORD_CONNECT), 0u);
    EXPECT_EQ(countAtAp(channel, QRTP_RECORD_CLOSE), 0u);
    // The Access Point heard neither CONNECT nor CLOSE, so from its side the offer is still open.
    EXPECT_EQ(addresses->flow(connection().id(), channel)->state, FlowState::Offered);
}

TEST_F(ReverseTunnelNet, UdpOffersBeyondTheConnectionBoundAreRefused) {
    if (!startWithOwnAddress()) {
        GTEST_SKIP() << "this computer has no address but loopback";
    }
    testap::ChannelOffer offer;
    offer.protocol = testap::ChannelOffer::kUdp;
    offer.internalAddress = kInternal;
    offer.internalPort = kInternalPort;
    uint16_t last = 0;
    for (size_t i = 0; i < QRTPTunnelReversed::MAX_CONNECTIONS; ++i) {
        // Each offer needs its own port to count as a separate flow. Starting at 40000, the
        // numbers stay distinct as long as MAX_CONNECTIONS is at most 25536; beyond that the cast
        // would wrap.
        offer.clientPort = static_cast<uint16_t>(40000 + i);
        last = addresses->offer(connection(), offer);
    }
    // Each accepted flow has its socket: the last one shows every offer before it was taken.
    ASSERT_TRUE(driver->waitFor("addIncomingUdp", QRTPTunnelReversed::MAX_CONNECTIONS, kWaitMs));
    // Lies outside the range used above, so the offer is refused for the bound and not as a repeat
    // of an existing flow.
    offer.clientPort = 39999;
    const uint16_t extra = addresses->offer(connection(), offer);
    EXPECT_TRUE(waitFlow(extra, [](const auto& flow) { return flow.state == FlowState::ClosedByClient; }));
    // The refusal must not cost an accepted flow its place.
    EXPECT_EQ(addresses->flow(connection().id(), last)->state, FlowState::Established);
}

TEST_F(ReverseTunnelNet, ALocalServiceThatDoesNotReadHoldsUpOnlyItsOwnConnection) {
    // Created before the tunnel, so that time-outs move when the test advances the clock and not
    // with the real time the flood takes.
    FakeClock clock;
    if (!startWithOwnAddress()) {
        GTEST_SKIP() << "this computer has no address but loopback";
    }
    uint32_t error = 0;
    const int listener = local(platform::listenTcp(platform::ipv4Text(own), 0, error));
    ASSERT_NE(listener, platform::kInvalidSocket);
    platform::Ipv4Endpoint at;
    platform::localAddress(listener, at);
    // Offers one channel to the shared listener and returns its number once established; the
    // accepted socket comes back through the parameter. The calls must not overlap, since the
    // listener alone could not tell which connection belongs to which offer.
    auto connectOne = [&](int& accepted) {
        testap::ChannelOffer offer;
        offer.clientPort = reversedHostPort(at);
        offer.internalAddress = kInternal;
        offer.internalPort = kInternalPort;
        const uint16_t channel = addresses->offer(connection(), offer);
        accepted = local(platform::acceptConnection(listener, kWaitMs, nullptr, error));
        EXPECT_TRUE(waitFlow(channel, [](const auto& flow) { return flow.state == FlowState::Established; }));
        return channel;
    };
    int stuck = -1;
    const uint16_t flooded = connectOne(stuck);
    // A small receive buffer on the socket that is not read fills quickly, so the data backs up
    // into the tunnel. What follows is 96 blocks of 65536 bytes, 6 MiB in all.
    const int small = 4096;
    ASSERT_EQ(setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    // More than the kernel's buffers take, less than the tunnel's bound.
    for (int i = 0; i < 96; ++i)
        ASSERT_TRUE(addresses->send(connection(), flooded, Bytes(65536, 0x61)));

    // Offered after the flood, so this shows both that new connections are still taken and that
    // their data gets through.
    int served = -1;
    const uint16_t other = connectOne(served);
    ASSERT_TRUE(addresses->send(connection(), other, tcptunneltest::bytesOf("hello")));
    char buffer[16] = {};
    std::string got;
    while (got.size() < 5) {
        const int n = platform::receiveSome(served, buffer, sizeof buffer, error);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "hello");
    // Being stuck is not yet a reason to close: the clock has not moved, so the time-out has not
    // passed.
    EXPECT_EQ(addresses->flow(connection().id(), flooded)->state, FlowState::Established);

    // Nothing read for the time-out: that connection alone ends. The other one was served after a
    // turn of the flood, whose rest the kernel may still be taking: each byte taken restarts the
    // wait, so time goes on until a whole time-out passed with nothing taken.
    const auto closed = [](const auto& flow) { return flow.state == FlowState::ClosedByClient; };
    bool ended = false;
    for (int timeOuts = 0; timeOuts < 5 && !ended; ++timeOuts) {
        clock.advanceMilliseconds(QRTPTunnelReversed::LOCAL_SEND_TIMEOUT_MS);
        // The fake clock jumps a whole time-out, then the test waits up to 2000 ms of real time
        // for the tunnel to react before it tries the next jump.
        ended = addresses->waitForFlow(connection().id(), flooded, closed, 2000);
    }
    EXPECT_TRUE(ended);
    // This connection lived through the same jumps in time. It had nothing left to send, so the
    // time-out does not apply to it.
    EXPECT_EQ(addresses->flow(connection().id(), other)->state, FlowState::Established);
}

TEST_F(ReverseTunnelNet, ALocalServiceThatReadsLateGetsEveryByteKeptBeyondTheMemoryBudget) {
    FakeClock clock; // the time-out is not in play
    if (!startWithOwnAddress()) {
        GTEST_SKIP() << "this computer has no address but loopback";
    }
    uint32_t error = 0;
    const int listener = local(platform::listenTcp(platform::ipv4Text(own), 0, error));
    ASSERT_NE(listener, platform::kInvalidSocket);
    // Small, but above two segments: a window that opens less than a segment at a time is only
    // found open by the sender's probes.
    const int window = 256 * 1024;
    // Set on the listening socket before the connection exists, so that the accepted socket has
    // this buffer size from the start.
    ASSERT_EQ(setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &window, sizeof window), 0);
    platform::Ipv4Endpoint at;
    platform::localAddress(listener, at);
    const uint16_t channel = offerTcp(at);
    const int late = local(platform::acceptConnection(listener, kWaitMs, nullptr, error));
    ASSERT_TRUE(waitFlow(channel, [](const auto& flow) { return flow.state == FlowState::Established; }));

    Bytes sent;
    for (int i = 0; i < 192; ++i) { // 12 MiB: far more than the memory budget
        Bytes chunk(65536);
        // The pattern depends on both block and position: block 0 starts with seven bytes of 0 and
        // goes on with 1, block 1 starts with 31. Lost, repeated or swapped parts therefore show
        // up in the comparison.
        for (size_t j = 0; j < chunk.size(); ++j)
            chunk[j] = static_cast<uint8_t>(i * 31 + j / 7);
        ASSERT_TRUE(addresses->send(connection(), channel, chunk));
        sent.insert(sent.end(), chunk.begin(), chunk.end());
    }
    // Reading starts after the whole 12 MiB were handed to the Access Point, so the tunnel has to
    // keep what the kernel buffers do not hold.
    Bytes got(sent.size());
    size_t have = 0;
    // The wait starts anew for each piece, so the test fails on a stall of kWaitMs and not on a
    // slow transfer as a whole.
    while (have < got.size()) {
        ASSERT_EQ(platform::waitReadable(late, kWaitMs, nullptr, error), platform::WaitResult::Ready);
        const int n = platform::receiveSome(late, got.data() + have, got.size() - have, error);
        ASSERT_GT(n, 0) << "after " << have << " bytes";
        have += static_cast<size_t>(n);
    }
    EXPECT_TRUE(got == sent);
    // Without this check the test could pass with the data held in memory, and the path through
    // the disk would go untested.
    EXPECT_GT(budget.peakDisk(), 0u) << "the spill file was not in play";
    EXPECT_EQ(addresses->flow(connection().id(), channel)->state, FlowState::Established);
}

// One way a UDP offer can be decided. listenerAnswer is what the listener says if asked, and
// recentFlow records a matching flow as started by this computer. delivered and questions are the
// expected outcome: whether data reaches the service, and how often the listener was asked.
struct UdpCase {
    const char* name;
    bool listenerAnswer;
    bool recentFlow;
    bool delivered;
    size_t questions;
};

class ReverseTunnelUdp : public ReverseTunnelNet, public testing::WithParamInterface<UdpCase> {};

TEST_P(ReverseTunnelUdp, FirstDatagramIsConfirmedBeforeAnyReachesTheService) {
    const UdpCase& test = GetParam();
    ReverseAcceptListener acceptListener(test.listenerAnswer);
    if (!startWithOwnAddress(&acceptListener)) {
        GTEST_SKIP() << "this computer has no address but loopback";
    }
    uint16_t port = 0;
    const int service = udpSocket(own, 0, port);
    uint16_t decoyPort = 0;
    // Same port as the service but on loopback, the address that the offer names. It would catch
    // the datagrams if the tunnel followed the offer.
    const int decoy = udpSocket(platform::addressToNetwork(0x7F000001), port, decoyPort);
    if (test.recentFlow)
        RecentFlowTable::record(own, port, platform::addressToNetwork(kInternal), kInternalPort);

    testap::ChannelOffer offer;
    offer.protocol = testap::ChannelOffer::kUdp;
    offer.clientAddress = 0x7F000001; // the Access Point names loopback: never used
    offer.clientPort = port;
    offer.internalAddress = kInternal;
    offer.internalPort = kInternalPort;
    const uint16_t channel = addresses->offer(connection(), offer);
    // Both are sent straight after the offer, possibly before it has been decided. Neither may be
    // lost or overtake the other.
    ASSERT_TRUE(addresses->send(connection(), channel, tcptunneltest::bytesOf("one")));
    ASSERT_TRUE(addresses->send(connection(), channel, tcptunneltest::bytesOf("two")));

    if (test.delivered) {
        EXPECT_EQ(receiveDatagram(service), tcptunneltest::bytesOf("one"));
        // The service must see the acquired address as the sender.
        EXPECT_EQ(lastFrom.address, own);
        EXPECT_EQ(receiveDatagram(service), tcptunneltest::bytesOf("two"));
        // The answer goes back as DATA.
        uint32_t error = 0;
        // lastFrom is the end-point the tunnel sent from, so the answer goes back to the socket
        // that belongs to this flow.
        ASSERT_EQ(platform::sendDatagram(service, "three", 5, lastFrom, error), 5);
        EXPECT_TRUE(waitFlow(channel, [](const auto& flow) {
            return flow.datagrams == std::vector<Bytes>{tcptunneltest::bytesOf("three")};
        }));
        EXPECT_TRUE(tunnel->hasServerFlow(2, 0, port, platform::addressToNetwork(kInternal), kInternalPort));

        // What the driver redirects to the tunnel's own socket: matched by the peer and the
        // service's port, every field most significant byte first.
        const int driverSide = local(redirecting::boundSocket(SOCK_DGRAM, 0));
        RedirectHeader header;
        header.remoteAddress = platform::addressToNetwork(kInternal);
        header.remotePort = kInternalPort;
        header.localAddress = own;
        header.localPort = static_cast<uint16_t>(port + 1); // no such flow: dropped
        redirecting::sendRedirected(driverSide, tunnel->getLocalPort(), header,
                                    tcptunneltest::bytesOf("lost"));
        // The port is right this time, so the type is the one thing wrong and must be enough to
        // drop the datagram.
        header.type = 19; // not the standard form: dropped
        header.localPort = port;
        redirecting::sendRedirected(driverSide, tunnel->getLocalPort(), header,
                                    tcptunneltest::bytesOf("odd"));
        // The whole list is compared below. "four" directly after "three" therefore also shows
        // that "lost" and "odd" were dropped.
        header.type = RedirectHeader::TYPE;
        redirecting::sendRedirected(driverSide, tunnel->getLocalPort(), header,
                                    tcptunneltest::bytesOf("four"));
        EXPECT_TRUE(waitFlow(channel, [](const auto& flow) {
            return flow.datagrams ==
                   std::vector<Bytes>{tcptunneltest::bytesOf("three"), tcptunneltest::bytesOf("four")};
        }));
    } else {
        // Refused: the channel is closed and nothing reaches the service.
        EXPECT_TRUE(
            waitFlow(channel, [](const auto& flow) { return flow.state == FlowState::ClosedByClient; }));
        // Data that still arrives on the closed channel must not reach the service either.
        ASSERT_TRUE(addresses->send(connection(), channel, tcptunneltest::bytesOf("late")));
        connection().pingChannel(0);
        drainDispatcher();
        uint32_t error = 0;
        // A wait of 0 just looks whether something is there, which is why the jobs are drained
        // first.
        EXPECT_EQ(platform::waitReadable(service, 0, nullptr, error), platform::WaitResult::TimedOut);
    }
    uint32_t error = 0;
    // Holds in all three cases: nothing may go to loopback, whether the flow was accepted or not.
    EXPECT_EQ(platform::waitReadable(decoy, 0, nullptr, error), platform::WaitResult::TimedOut);
    // Two datagrams were sent, yet at most one question is allowed: the decision is made for the
    // flow and not per datagram. A recent flow needs no question, even though the listener would
    // have refused.
    EXPECT_EQ(acceptListener.questions().size(), test.questions);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReverseTunnelUdp,
                         testing::Values(UdpCase{"Accepted", true, false, true, 1},
                                         UdpCase{"Refused", false, false, false, 1},
                                         UdpCase{"StartedByTheClient", false, true, true, 0}),
                         [](const testing::TestParamInfo<UdpCase>& info) { return info.param.name; });

TEST_F(ReverseTunnelNet, StopReleasesTheAddressAndClosesEveryChannelFirst) {
    if (!startWithOwnAddress()) {
        GTEST_SKIP() << "this computer has no address but loopback";
    }
    const uint16_t acquireChannel = addresses->waitForRequest(0, kWaitMs)->channel;
    testap::ChannelOffer offer;
    offer.protocol = testap::ChannelOffer::kUdp;
    offer.clientPort = 9999;
    offer.internalAddress = kInternal;
    offer.internalPort = kInternalPort;
    const uint16_t flowChannel = addresses->offer(connection(), offer);
    // The driver call shows that the flow is set up, so that stop has something to take down. An
    // offer still on its way would prove nothing.
    ASSERT_TRUE(driver->waitFor("addIncomingUdp", 1, kWaitMs));

    tunnel->stop();

    // Done before stop returned.
    const std::vector<RecordingQuillon::Call> calls = quillon.calls();
    // The acquire from the start and the release made by stop. They are read without waiting,
    // because stop must not return before the release is done.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].kind, RecordingQuillon::Call::Release);
    EXPECT_FALSE(calls[0].onEngineThread || calls[1].onEngineThread);
    EXPECT_EQ(driver->calls("removeIncomingUdp").size(), 1u);
    // Sent before stop returned, so the Access Point gets them: the release first.
    EXPECT_TRUE(waitAtAp(acquireChannel, QRTP_RECORD_CLOSE));
    EXPECT_TRUE(waitAtAp(flowChannel, QRTP_RECORD_CLOSE));
    // Goes through the records in order of arrival, looking at the acquire channel alone. The
    // waits above ensure that its CLOSE is in the list, so the order check does take place.
    bool released = false;
    for (const testap::ReceivedRecord& received : ap->received().records()) {
        if (received.record.channel != acquireChannel)
            continue;
        if (received.record.type == QRTP_RECORD_RELEASE_IP)
            released = true;
        if (received.record.type == QRTP_RECORD_CLOSE) {
            EXPECT_TRUE(released) << "CLOSE before RELEASE_IP";
        }
    }
    EXPECT_TRUE(released);
}

TEST_F(ReverseTunnelNet, UnreachableAccessPointIsTriedAgainAfterEachRetryPeriod) {
    startAp();
    FakeClock clock;
    BlockingTunnelListener blocked;
    // Built here and not through startTunnel, because the tunnel listener that blocks connections
    // must be set before start. No driver recorder is needed.
    tunnel = new QRTPTunnelReversed("ap.example", ap->port(), kReversedDigest, quillon.factory());
    tunnel->setAlertListener(&alerts);
    tunnel->setQRTPTunnelListener(&blocked);
    ASSERT_TRUE(tunnel->start());

    // The connection is blocked, so the call cannot succeed; a wait of 1 ms is enough to see it
    // fail.
    EXPECT_EQ(tunnel->acquireAddress(1), -1);
    ASSERT_TRUE(blocked.waitForAttempts(1));
    EXPECT_TRUE(alerts.waitFor(5030008));
    for (int attempt = 2; attempt <= 3; ++attempt) {
        clock.advanceMilliseconds(QRTPTunnelReversed::RETRY_MS);
        // Moving the fake clock does not wake a sleeping thread, so the tunnel is told to look at
        // the time again.
        tunnel->wakeUp();
        EXPECT_TRUE(blocked.waitForAttempts(attempt));
    }
    // Stopped while the local listener still exists. After that the count is final, and exactly 3
    // shows one attempt per retry period with none in between.
    tunnel->stop();
    EXPECT_EQ(blocked.count(), 3);
    EXPECT_TRUE(quillon.calls().empty());
}

} // namespace
