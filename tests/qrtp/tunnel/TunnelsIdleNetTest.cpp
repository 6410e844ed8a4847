// test-label: net
// On the real clock: every kind of tunnel, started against the test Access Point and then left
// alone, sleeps in its waits instead of spinning. The bound is far above what idle threads use, so
// a loaded machine cannot make it fail; a thread that polls with a time-out of 0 uses a whole core.
#include "fixtures/peers/DnsTestSupport.h"
#include "fixtures/privileged/RecordingDriverController.h"
#include "fixtures/privileged/RecordingQuillon.h"
#include "fixtures/tunnels/TcpTunnelTestSupport.h"
#include "qrtp/dnsproxy/DNSProxy.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "qrtp/reversed/QRTPTunnelReversed.h"
#include "qrtp/udp/QRTPTunnelUDP.h"
#include "testap/services/ApAddressService.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace tcptunneltest;

const uint8_t kDigest[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr auto kIdleWindow = std::chrono::seconds(3);
constexpr double kIdleCpuBoundSeconds = 0.5;

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& value) { return value.tv_sec + value.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class TunnelsIdle : public tunneltest::TunnelToTestAp {
protected:
    void SetUp() override {
        TunnelToTestAp::SetUp();
        usercomm::UserCommunication::start(); // false when an earlier test started it
        // The Access Point again, with the address service for the reverse tunnel; it takes every
        // TCP connection at once and says "up" on it.
        ap.reset();
        testap::TestAccessPoint::Config config;
        config.certificateChainFile = server.chainFile;
        config.keyFile = server.keyFile;
        config.services.push_back(addresses.factory());
        ap = std::make_unique<testap::TestAccessPoint>(config);
        ap->script().setHook(QRTP_RECORD_CONNECT_REQUEST, [](testap::ApConnection& connection,
                                                             uint16_t channel, const Bytes&) {
            connection.sendRecord(channel, QRTP_RECORD_ACK, {QRTP_RECORD_CONNECT_REQUEST});
            connection.sendRecord(channel, QRTP_RECORD_DATA, bytesOf("up"));
        });
        ap->start();
        tunneltest::resolvedPort() = ap->port();
    }
    void TearDown() override {
        for (QRTPTunnel* tunnel : tunnels)
            tunnel->stop();
        drivers.clear();
        platform::closeSocket(local);
        ap.reset(); // its connections use the address service
        TunnelToTestAp::TearDown();
    }

    template <class Tunnel> Tunnel* started(Tunnel* made) {
        tunnels.push_back(made);
        kept.emplace_back(made);
        EXPECT_TRUE(made->start());
        return made;
    }

    testap::ApAddressService addresses;
    RecordingQuillon quillon;
    dnstest::FakeLocalAddresses table;
    std::vector<QRTPTunnel*> tunnels;
    std::vector<Reference<MultiReferencedObject>> kept;
    std::vector<std::unique_ptr<RecordingDriverController>> drivers; // outlive the tunnels' threads
    int local = platform::kInvalidSocket;
};

TEST_F(TunnelsIdle, EveryKindOfTunnelSleepsWhileNothingHappens) {
    // A fixed TCP tunnel with a connection that is up and idle.
    QRTPTunnelTCP* fixed =
        started(new QRTPTunnelTCP("ap.example", ap->port(), "intranet.example", 8080, loopbackAddress(), 0));
    uint32_t error = 0;
    local = platform::createTcpSocket(error);
    ASSERT_EQ(platform::connectWithTimeout(
                  local, {fixed->getLocalAddress(), platform::portToNetwork(fixed->getLocalPort())}, kWaitMs),
              0u);
    Bytes up(2);
    ASSERT_EQ(platform::waitReadable(local, kWaitMs, nullptr, error), platform::WaitResult::Ready);
    ASSERT_EQ(platform::receiveSome(local, up.data(), up.size(), error), 2);

    started(new QRTPTunnelTCP("ap.example", ap->port(), loopbackAddress(), 0));
    started(new QRTPTunnelUDP("ap.example", ap->port(), "dns.example", 53, loopbackAddress(), 0));

    auto* reversed = new QRTPTunnelReversed("ap.example", ap->port(), kDigest, quillon.factory());
    drivers.push_back(std::make_unique<RecordingDriverController>(*reversed));
    started(reversed);
    ASSERT_EQ(reversed->acquireAddress(kWaitMs), 0);

    started(new QRTPTunnelHelper("ap.example", ap->port(), kDigest))->setKeepAlive(1);

    auto* proxy = new DNSProxy(loopbackAddress(), 0, table);
    drivers.push_back(std::make_unique<RecordingDriverController>(*proxy));
    proxy->setServer("ap.example", ap->port());
    proxy->setDnsForwarding(true);
    started(proxy);

    // Past the reverse tunnel's retry time: a deadline that has passed must not leave a wait at 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(QRTPTunnelReversed::RETRY_MS));
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(kIdleWindow);
    const double used = processCpuSeconds() - before;
    EXPECT_LT(used, kIdleCpuBoundSeconds)
        << used << " s of CPU in " << kIdleWindow.count() << " idle seconds";
}

} // namespace
