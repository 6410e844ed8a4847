// test-label: net
// A dynamic UDP tunnel fed by the stand-in redirector driver, against the in-process test Access
// Point.
#include "base/net/RecentFlowTable.h"
#include "base/system/FileDigest.h"
#include "base/system/ProcessUtilities.h"
#include "fixtures/privileged/RecordingDriverController.h"
#include "fixtures/privileged/RedirectingDriver.h"
#include "fixtures/tunnels/UdpTunnelTestSupport.h"
#include "qrtp/filters/Destination.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

namespace {

using namespace udptest;
using redirecting::address;

// Sends datagrams with a redirect header in front from a program socket into a dynamic UDP tunnel
// and checks what comes out at both ends. The fixture gives the tunnel two destinations and a
// recording driver controller; a datagram inside a destination opens a flow, which shows up as a
// connect request and a channel at the Access Point. Answers return through a socket of the flow
// itself, announced to the driver. The tests call start() themselves, so that a listener can be
// set before the tunnel runs. Absence is checked after some later event has shown that the tunnel
// read the datagram.
const uint32_t kTenFive = address(10, 0, 0, 5);

class DynamicUdpTunnel : public UdpTunnelToTestAp {
protected:
    // makeDynamic() must come before the controller, which is built on *tunnel.
    void SetUp() override {
        UdpTunnelToTestAp::SetUp();
        makeDynamic();
        driver = std::make_unique<RecordingDriverController>(*tunnel);
        tunnel->addDestination(CountedPtr<Destination>(
            new Destination(address(10, 0, 0, 0), address(10, 0, 0, 255), 53, 53, "dns-net", false)));
        tunnel->addDestination(
            CountedPtr<Destination>(new Destination(kTenFive, kTenFive, 1000, 2000, "app-five", true)));
        // The table is static and outlives a test; flows left by an earlier one would spoil the
        // exact count of entries.
        RecentFlowTable::clear();
    }

    // The program behind the driver sends to remote:port; the driver forwards it to the tunnel.
    void redirect(uint32_t remote, uint16_t port, const Bytes& payload, uint32_t processId = 0) {
        // Fields not set here, such as type and length, keep the header's defaults. A processId of
        // 0 leaves the two program strings of the connect request empty.
        RedirectHeader header;
        header.remoteAddress = remote;
        header.remotePort = port;
        header.processId = processId;
        header.localAddress = loopbackAddress();
        header.localPort = program.port();
        redirecting::sendRedirected(program.fd, tunnel->getLocalPort(), header, payload);
    }

    // Kind 6: the address and the destination's name.
    Bytes addressDestination(uint32_t remote, const std::string& name) {
        // The length byte covers the four address bytes and the name: "app-five" gives 4 + 8 = 12.
        Bytes destination{6, static_cast<uint8_t>(4 + name.size())};
        const auto* bytes = reinterpret_cast<const uint8_t*>(&remote);
        destination.insert(destination.end(), bytes, bytes + 4);
        destination.insert(destination.end(), name.begin(), name.end());
        return destination;
    }

    UdpPeer program;
    std::unique_ptr<RecordingDriverController> driver;
};

TEST_F(DynamicUdpTunnel, AFlowTakesTheNameOfTheDestinationThatHoldsIt) {
    start();
    const Bytes query = datagramPattern(9000, 1);
    redirect(kTenFive, 1500, query);
    const auto request = requests.wait(0);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->payload,
              withStrings(connectHead(1500, addressDestination(kTenFive, "app-five"), program.port()),
                          {"", "", kUserAgent}));
    EXPECT_EQ(waitData(request->channel, query), std::vector<Bytes>{query});

    // The answer comes from the flow's own socket, which the driver controller was told about.
    const auto added = driver->calls("addIncomingUdp");
    // In the recorded call, address2 and port2 are the remote end, address3 and port3 the program,
    // and port1 the local port of the flow's socket.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].address2, kTenFive);
    EXPECT_EQ(added[0].port2, 1500);
    EXPECT_EQ(added[0].address3, loopbackAddress());
    EXPECT_EQ(added[0].port3, program.port());
    const Bytes answer = datagramPattern(9000, 2);
    ASSERT_TRUE(apConnection()->sendRecord(request->channel, testap::record::kData, answer));
    platform::Ipv4Endpoint from;
    EXPECT_EQ(program.receive(&from), answer);
    // The answer must arrive from the port that the driver was told about, not from the port the
    // tunnel listens on.
    EXPECT_EQ(portOf(from), added[0].port1);

    // The same program to another destination is another flow, under the first range.
    const uint32_t tenSeven = address(10, 0, 0, 7);
    redirect(tenSeven, 53, datagramPattern(10, 3));
    const auto second = requests.wait(1);
    ASSERT_TRUE(second);
    EXPECT_NE(second->channel, request->channel);
    EXPECT_EQ(second->payload,
              withStrings(connectHead(53, addressDestination(tenSeven, "dns-net"), program.port()),
                          {"", "", kUserAgent}));

    const auto recent = RecentFlowTable::entries();
    ASSERT_EQ(recent.size(), 2u);
    // Entries come newest first, so the flow opened last is at index 0.
    EXPECT_EQ(recent[0].addressB, tenSeven);
    EXPECT_EQ(recent[1].addressB, kTenFive);
    EXPECT_EQ(recent[1].portA, program.port());

    // Stopping ends both flows, so their removals are on record by the time stop() returns.
    tunnel->stop();
    const auto removed = driver->calls("removeIncomingUdp");
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0].port1, added[0].port1);
}

TEST_F(DynamicUdpTunnel, ADatagramOutsideEveryDestinationIsAnAlertAndNoFlow) {
    start();
    redirect(address(10, 0, 1, 1), 53, datagramPattern(10, 1));
    // The alert shows that the datagram has been handled; without this wait the zero counts below
    // could pass too early.
    const auto alert = alerts.waitFor(5030136);
    ASSERT_TRUE(alert);
    EXPECT_STREQ(alert->getDetails().find("ip"), "10.0.1.1");
    EXPECT_STREQ(alert->getDetails().find("port"), "53");
    EXPECT_EQ(tunnel->getFlowCount(), 0u);
    EXPECT_TRUE(driver->calls("addIncomingUdp").empty());
    EXPECT_EQ(requests.count(), 0u);
}

TEST_F(DynamicUdpTunnel, DatagramsWithAMalformedHeaderAreDropped) {
    start();
    RedirectHeader typeTcp;
    typeTcp.type = RedirectHeader::TYPE_TCP_LEGACY;
    RedirectHeader type19;
    type19.type = 19;
    RedirectHeader length15;
    length15.length = 15;
    // Each header is wrong in one field and otherwise names a valid destination, so nothing but
    // that field can cause the drop.
    for (RedirectHeader header : {typeTcp, type19, length15}) {
        header.remoteAddress = kTenFive;
        header.remotePort = 1500;
        redirecting::sendRedirected(program.fd, tunnel->getLocalPort(), header, datagramPattern(10, 1));
    }
    RedirectHeader good;
    good.remoteAddress = kTenFive;
    good.remotePort = 1500;
    Bytes shortOne = redirecting::headerBytes(good);
    // One byte less than a full header, and no payload.
    shortOne.pop_back();
    program.sendTo(tunnel->getLocalPort(), shortOne);

    // The one well-formed datagram after them opens the only flow.
    redirect(kTenFive, 1500, datagramPattern(10, 2));
    const auto request = requests.wait(0);
    ASSERT_TRUE(request);
    EXPECT_EQ(waitData(request->channel, datagramPattern(10, 2)), std::vector<Bytes>{datagramPattern(10, 2)});
    EXPECT_EQ(requests.count(), 1u);
    EXPECT_EQ(tunnel->getFlowCount(), 1u);
}

TEST_F(DynamicUdpTunnel, ARedirectedDatagramLargerThanOneRecordIsDropped) {
    start();
    // The limit applies to the payload without its header: MAX_DATAGRAM bytes still pass, one more
    // does not.
    redirect(kTenFive, 1500, datagramPattern(QRTPTunnelUDP::MAX_DATAGRAM + 1, 1));
    const Bytes fits = datagramPattern(QRTPTunnelUDP::MAX_DATAGRAM, 2);
    redirect(kTenFive, 1500, fits);
    const auto request = requests.wait(0);
    ASSERT_TRUE(request);
    EXPECT_EQ(waitData(request->channel, fits), std::vector<Bytes>{fits});
    EXPECT_EQ(requests.count(), 1u);
}

TEST_F(DynamicUdpTunnel, TheProcessOfTheHeaderNamesTheProgram) {
    start();
    // The test's own process plays the program, because its path can be looked up here for the
    // comparison.
    const uint32_t self = static_cast<uint32_t>(getpid());
    redirect(kTenFive, 1500, datagramPattern(10, 1), self);
    const auto request = requests.wait(0);
    ASSERT_TRUE(request);
    const std::string path = getProcessExePath(self);
    // An empty path would make the expected strings equal to those of an unknown program.
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(request->payload,
              withStrings(connectHead(1500, addressDestination(kTenFive, "app-five"), program.port()),
                          {path, computeFileMd5Hex(path.c_str(), false), kUserAgent}));
}

TEST_F(DynamicUdpTunnel, OnlyDestinationsWithConfirmAskTheUser) {
    GatedAcceptListener user;
    // Opened in advance, so a question is answered at once and does not hold up the flow.
    user.release(true);
    tunnel->setAcceptListener(&user);
    start();
    redirect(address(10, 0, 0, 7), 53, datagramPattern(10, 1));
    ASSERT_TRUE(requests.wait(0));
    redirect(kTenFive, 1500, datagramPattern(10, 2));
    ASSERT_TRUE(requests.wait(1));
    // Both flows have reached the Access Point by now, so a single call proves that "dns-net" went
    // through without a question.
    const auto calls = user.recorded();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].clientIp, "127.0.0.1");
    EXPECT_EQ(calls[0].clientPort, program.port());
    // The user is shown the address, not the destination's name.
    EXPECT_EQ(calls[0].resource, "10.0.0.5");
    EXPECT_EQ(calls[0].resourcePort, 1500);
}

TEST_F(DynamicUdpTunnel, RemovingADestinationClosesItsEstablishedFlows) {
    start();
    redirect(kTenFive, 1500, datagramPattern(10, 1));
    const auto request = requests.wait(0);
    ASSERT_TRUE(request);
    // Once data has arrived the flow is past its ACK, which makes it an established one when the
    // destination goes.
    ASSERT_EQ(waitData(request->channel, datagramPattern(10, 1)).size(), 1u);
    tunnel->removeDestination(kTenFive, 0, 1000, 2000, "APP-FIVE"); // another name: nothing
    // The second address may be 0 for a destination that was created with the same address at both
    // ends.
    tunnel->removeDestination(kTenFive, 0, 1000, 2000, "app-five");
    EXPECT_TRUE(apConnection()->channels().waitForClientClose(request->channel, kWaitMs));
    EXPECT_TRUE(tunnel->findDestination(kTenFive, 1500).isNull());
    EXPECT_TRUE(driver->waitFor("removeIncomingUdp", 1, kWaitMs));
}

} // namespace
