// test-label: net
// Dynamic resources: the Access Point's shared pair of tunnels, overlapping ranges, and the
// acquired address shared by the configurations of one Access Point.
#include "session/support/ProxyClientBuildTestSupport.h"

#include "fixtures/log/RecordedLogLines.h"

#include "qrtp/filters/Destination.h"
#include "qrtp/reversed/QRTPTunnelReversed.h"
#include "qrtp/tcp/QRTPTunnelTCP.h"
#include "qrtp/udp/QRTPTunnelUDP.h"
#include "session/config/HostRecordDynamic.h"

#include <arpa/inet.h>

namespace {

using buildtest::BuildDocument;
using buildtest::BuildTest;

using BuildDynamic = BuildTest;

// Loads configurations with dynamic resources and checks what they leave in the client: the pair
// of TCP and UDP tunnels, the Access Point's entry, the reverse tunnel and the calls recorded in
// the timeline. Failing loads are followed by a look at what remains, successful ones by probes of
// the pair. This helper gives those probes an IPv4 address in network byte order, as inet_addr
// returns it.
uint32_t address(const char* text) {
    return inet_addr(text);
}

TEST_F(BuildDynamic, OverlappingRangesOfOneProtocolFailWithBothRanges) {
    BuildDocument document;
    document.dynamicResource("wide", "tcp", "10.5.0.0-10.5.0.255", "80-90")
        .dynamicResource("narrow", "TCP", "10.5.0.9", "85");
    Ezo error;
    EXPECT_EQ(buildError(document.text(), "cfg", nullptr, &error), 5030129u);
    // The error blames the resource that came later and gives its range first, then the range it
    // ran into.
    EXPECT_EQ(buildtest::detailOf(error, "resource"), "narrow");
    EXPECT_EQ(buildtest::detailOf(error, "virtual-address"), "10.5.0.9:85");
    EXPECT_EQ(buildtest::detailOf(error, "virtual-address2"), "10.5.0.0-10.5.0.255:80-90");

    // Nothing stays: the pair made for the configuration had no other user.
    EXPECT_TRUE(configurations().empty());
    EXPECT_TRUE(ProxyClientTestAccess::dynamicTunnelPairs(*client).empty());
    EXPECT_TRUE(timeline.called("removeConfiguration"));
    EXPECT_FALSE(serverEntry());
}

TEST_F(BuildDynamic, TheSameRangeWithTcpAndUdpLoads) {
    BuildDocument document;
    // Addresses and ports overlap fully here, but the two resources go to different tunnels of the
    // pair, so they don't collide.
    document.dynamicResource("web", "tcp", "10.6.0.0-10.6.0.255", "1-65535")
        .dynamicResource("names", "udp", "10.6.0.0-10.6.0.255", "*");
    const uint32_t handle = build(document.text());

    auto& pairs = ProxyClientTestAccess::dynamicTunnelPairs(*client);
    ASSERT_EQ(pairs.size(), 1u);
    // Users are counted per resource, not per configuration: one configuration with two resources
    // makes 2.
    EXPECT_EQ(pairs.front()->users, 2u);
    EXPECT_FALSE(pairs.front()->tcp->findOverlappingDestination(address("10.6.0.7"), 0, 443, 0).isNull());
    EXPECT_FALSE(pairs.front()->udp->findOverlappingDestination(address("10.6.0.7"), 0, 53, 0).isNull());
    const std::string h = std::to_string(handle);
    // 6 and 17 are the IP protocol numbers of TCP and UDP. Each rule must lead to the loopback
    // port on which that protocol's tunnel listens.
    EXPECT_TRUE(timeline.called("addResourceRule " + h +
                                " 6 127.0.0.1:" + std::to_string(pairs.front()->tcp->getLocalPort())));
    EXPECT_TRUE(timeline.called("addResourceRule " + h +
                                " 17 127.0.0.1:" + std::to_string(pairs.front()->udp->getLocalPort())));

    // The records carry where the pair listens, for the driver's redirection.
    const auto& records = configurations().front()->resources;
    ASSERT_EQ(records.size(), 2u);
    // The cast is unchecked and holds because the document has dynamic resources only. The record
    // carries both ports although its own protocol is TCP.
    const auto& web = static_cast<const HostRecordDynamic&>(*records.front());
    EXPECT_EQ(web.tcpListenPort, pairs.front()->tcp->getLocalPort());
    EXPECT_EQ(web.udpListenPort, pairs.front()->udp->getLocalPort());
}

TEST_F(BuildDynamic, AnotherConfigurationOverlappingFailsAndLeavesTheFirstAsItWas) {
    BuildDocument first;
    first.dynamicResource("web", "tcp", "10.7.0.0-10.7.0.255", "443");
    build(first.text(), "first");
    BuildDocument second;
    second.dynamicResource("mail", "udp", "10.8.0.1", "25").dynamicResource("web2", "tcp", "10.7.0.9", "443");
    EXPECT_EQ(buildError(second.text(), "second"), 5030129u);

    ASSERT_EQ(configurations().size(), 1u);
    EXPECT_EQ(configurations().front()->name, "first");
    auto& pairs = ProxyClientTestAccess::dynamicTunnelPairs(*client);
    ASSERT_EQ(pairs.size(), 1u);
    // The count is back to the one resource of the first configuration, whose range must still be
    // found.
    EXPECT_EQ(pairs.front()->users, 1u);
    EXPECT_FALSE(pairs.front()->tcp->findOverlappingDestination(address("10.7.0.9"), 0, 443, 0).isNull());
    // The second's first resource was made and is gone again.
    EXPECT_TRUE(pairs.front()->udp->findOverlappingDestination(address("10.8.0.1"), 0, 25, 0).isNull());
    EXPECT_EQ(serverEntry()->users, 1u);
}

TEST_F(BuildDynamic, ASecondConfigurationOfTheAccessPointSharesTheAcquiredAddress) {
    RecordedLogLines log;
    BuildDocument first;
    first.dynamicResource("web", "tcp", "10.7.0.0-10.7.0.255", "443").option("acquire-ip", "true");
    build(first.text(), "first");
    BuildDocument second;
    second.dynamicResource("mail", "tcp", "10.8.0.1", "25").option("acquire-ip", "true");
    build(second.text(), "second");

    ASSERT_EQ(configurations().size(), 2u);
    EXPECT_TRUE(configurations().front()->reverseTunnel);
    EXPECT_EQ(configurations().front()->reverseTunnel, configurations().back()->reverseTunnel);
    // Two lines for two loads: the second load adds neither an acquisition nor a tunnel of its
    // own.
    EXPECT_EQ(buildtest::linesStartingWith(timeline.calls(), {"acquire", "addTunnel"}).size(), 2u);
    EXPECT_TRUE(log.has(3, "Reusing previously acquired IP"));
}

TEST_F(BuildDynamic, ARefusedAcquisitionLeavesTheConfigurationWithoutAddress) {
    // A refused address is not an error of the load: the build goes on without a reverse tunnel
    // and still activates the driver. The refusal has to be set before the build, which is when
    // the address is asked for.
    addresses->refuseAcquisitions(1030166, "no addresses left");
    BuildDocument document;
    document.dynamicResource("web", "tcp", "10.7.0.0-10.7.0.255", "443").option("acquire-ip", "true");
    build(document.text());

    ASSERT_EQ(configurations().size(), 1u);
    EXPECT_FALSE(configurations().front()->reverseTunnel);
    EXPECT_FALSE(timeline.called("addTunnel"));
    EXPECT_TRUE(timeline.called("activateDriver"));
}

} // namespace
