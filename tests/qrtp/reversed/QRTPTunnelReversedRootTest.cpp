// test-label: root
// The reverse tunnel putting its address on the computer for real, in a network namespace of the
// test program's own (entered once, before any thread that makes sockets is started).
#include "fixtures/network/TestNetwork.h"
#include "fixtures/privileged/RecordingDriverController.h"
#include "fixtures/tunnels/TcpTunnelTestSupport.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketIo.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/reversed/QRTPTunnelReversed.h"
#include "sysint/DirectQuillonInstance.h"
#include "testap/services/ApAddressService.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using tcptunneltest::Bytes;
using tcptunneltest::kWaitMs;
using testap::ApAddressService;

// Runs a QRTPTunnelReversed against an in-process Access Point and checks what it does to the real
// addresses and TCP listeners of a private network namespace. SetUp replaces the Access Point with
// one that carries an address service, then starts the tunnel and acquires an address, so a test
// body begins with that step done. The tests act as the Access Point through `addresses` and watch
// the outcome in the `ip` output, the driver's recorded events and the records that arrived.
const uint8_t kDigest[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr const char* kAddressText = "10.64.0.1"; // the first of the Access Point's pool

bool addressShown() {
    return testnet::ipOutput({"-4", "addr"}).find(std::string(" ") + kAddressText + "/") != std::string::npos;
}

class ReverseTunnelRoot : public tunneltest::TunnelToTestAp {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to make a network namespace";
        // Static, so the namespace is entered once per process; later tests compare the same
        // stored result, and a failed entry fails them too.
        static const std::string entered = testnet::enter();
        ASSERT_EQ(entered, "");
        // The pool's 10.64.0.1 derives the mask /9, which would take d0's 10.9.0.1 for its own network.
        ASSERT_TRUE(testnet::ip({"addr", "flush", "dev", testnet::kInterface}));
        TunnelToTestAp::SetUp();
        usercomm::UserCommunication::start(); // started here: its sockets belong to the namespace
        // The address service has to be in the config when the Access Point is built, so the
        // inherited one gives way to a new one on the same certificate files.
        ap.reset();
        testap::TestAccessPoint::Config config;
        config.certificateChainFile = server.chainFile;
        config.keyFile = server.keyFile;
        config.services.push_back(addresses.factory());
        ap = std::make_unique<testap::TestAccessPoint>(config);
        ap->start();
        tunneltest::resolvedPort() = ap->port();

        // The Access Point is this computer's loopback.
        const QuillonInstanceFactory direct = [] {
            return std::make_unique<DirectQuillonInstance>(
                [](const std::string&, std::vector<uint32_t>& out) {
                    uint32_t loopback = 0;
                    platform::parseIpv4("127.0.0.1", loopback);
                    out.push_back(loopback);
                    return 0u;
                });
        };
        tunnel = new QRTPTunnelReversed("localhost", ap->port(), kDigest, direct);
        // Attached before start, so that the first acquiredAddress event is recorded as well; the
        // count of three in the first test includes it.
        driver = std::make_unique<RecordingDriverController>(*tunnel);
        ASSERT_TRUE(tunnel->start());
        ASSERT_EQ(tunnel->acquireAddress(kWaitMs), 0);
    }

    // GoogleTest calls this even when SetUp skipped or failed, hence the null checks. The driver
    // was built on the tunnel and therefore goes before the tunnel is released.
    void TearDown() override {
        if (tunnel)
            tunnel->stop();
        driver.reset();
        tunnel.release();
        for (const int fd : locals)
            platform::closeSocket(fd);
        if (ap)
            ap.reset();
        TunnelToTestAp::TearDown();
    }

    testap::ApConnection& connection() {
        Reference<testap::ApConnection> found = ap->waitForConnection(0, kWaitMs);
        EXPECT_TRUE(found);
        return *found;
    }

    // Counts what has arrived so far and does not wait, so a caller expecting zero must first let
    // pending records come in.
    size_t countAtAp(uint16_t channel, uint8_t type) {
        size_t count = 0;
        for (const testap::ReceivedRecord& received : ap->received().records())
            count += received.record.channel == channel && received.record.type == type ? 1 : 0;
        return count;
    }

    uint16_t offerTcp(uint16_t port) {
        testap::ChannelOffer offer;
        offer.clientAddress = 0x7F000001; // never used: the acquired address is
        offer.clientPort = port;
        offer.internalAddress = 0x0A010203;
        offer.internalPort = 4444;
        return addresses.offer(connection(), offer);
    }

    int local(int fd) {
        locals.push_back(fd);
        return fd;
    }

    ApAddressService addresses;
    Reference<QRTPTunnelReversed> tunnel;
    std::unique_ptr<RecordingDriverController> driver;
    std::vector<int> locals;
};

TEST_F(ReverseTunnelRoot, AcquiredAddressIsOnTheComputerWhileItsChannelLasts) {
    EXPECT_TRUE(addressShown()) << testnet::ipOutput({"-4", "addr"});

    // Lost channel: the address goes, and the new request asks for it again.
    addresses.setAnswering(false);
    const uint16_t first = addresses.waitForRequest(0, kWaitMs)->channel;
    addresses.revoke(connection(), first);
    const std::optional<ApAddressService::Request> again = addresses.waitForRequest(1, kWaitMs);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->requested, 0x0A400001u);
    // Checked without waiting, so the tunnel has to remove the address before its new request goes
    // out.
    EXPECT_FALSE(addressShown());

    ASSERT_TRUE(connection().sendRecord(again->channel, QRTP_RECORD_ACQUIRE_IP_REPLY, {4, 10, 64, 0, 1}));
    ASSERT_TRUE(driver->waitFor("acquiredAddress", 3, kWaitMs)); // the address, none, the address
    EXPECT_TRUE(addressShown());

    tunnel->stop();
    EXPECT_FALSE(addressShown());
}

TEST_F(ReverseTunnelRoot, TcpOfferCarriesDataBothWaysToTheListenerOnTheAddress) {
    uint32_t error = 0;
    // Binding works only while the address is on the computer. Port 0 lets the kernel choose, and
    // localAddress then reads the choice for the offer.
    const int listener = local(platform::listenTcp(kAddressText, 0, error));
    ASSERT_NE(listener, platform::kInvalidSocket) << error;
    platform::Ipv4Endpoint at;
    platform::localAddress(listener, at);
    const uint16_t channel = offerTcp(platform::portFromNetwork(at.port));

    const int accepted = local(platform::acceptConnection(listener, kWaitMs, nullptr, error));
    ASSERT_NE(accepted, platform::kInvalidSocket);
    ASSERT_TRUE(ap->received().waitForRecord(channel, QRTP_RECORD_CONNECT, kWaitMs));
    ASSERT_TRUE(addresses.waitForFlow(
        connection().id(), channel,
        [](const ApAddressService::Flow& flow) {
            return flow.state == ApAddressService::FlowState::Established;
        },
        kWaitMs));

    ASSERT_TRUE(addresses.send(connection(), channel, tcptunneltest::bytesOf("down")));
    std::string got;
    char buffer[16];
    // TCP may deliver "down" in pieces, so reading goes on until four bytes are there; an error or
    // a closed connection ends the test.
    while (got.size() < 4) {
        const int n = platform::receiveSome(accepted, buffer, sizeof buffer, error);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "down");
    ASSERT_EQ(platform::sendAll(accepted, "up", 2), 0u);
    EXPECT_TRUE(addresses.waitForFlow(
        connection().id(), channel,
        [](const ApAddressService::Flow& flow) { return flow.received == tcptunneltest::bytesOf("up"); },
        kWaitMs));
}

TEST_F(ReverseTunnelRoot, TcpOfferWithoutListenerSendsNothing) {
    const uint16_t channel = offerTcp(1); // nothing listens on port 1 of the address
    // The event marks the end of the failed attempt; the ping then precedes the counts, so that
    // zero does not merely mean too early.
    ASSERT_TRUE(driver->waitFor("removeLocalToOrg", 1, kWaitMs));
    connection().pingChannel(0);
    EXPECT_EQ(countAtAp(channel, QRTP_RECORD_CONNECT), 0u);
    EXPECT_EQ(countAtAp(channel, QRTP_RECORD_CLOSE), 0u);
}

} // namespace
