// test-label: unit
#include "../support/TunnelController.h"
#include "driver/common/RedirectHeader.h"
#include "fixtures/driver/IpEndpoint.h"
#include "fixtures/peers/DnsTestSupport.h"
#include "fixtures/privileged/RedirectingDriver.h"

#include <gtest/gtest.h>

namespace zoclient::test {
namespace {

// The tunnels' tests feed their readers header bytes from these fixtures; the bytes the core
// writes for the same connection and datagram are the same, so the readers' tests cover the core.
std::vector<uint8_t> coreConnectionHeader(IpEndpoint server) {
    TunnelController tunnel;
    const IpEndpoint listenerAt{ipv4(127, 0, 0, 1), 11238};
    const auto listener = tunnel.loaded.transport.listen(6, listenerAt);
    const AssociatedEndpoint socket = tunnel.tcpSocket({ipv4(192, 168, 1, 5), 50000});
    const AfdRequestPtr connect = tunnel.application().connect(socket.endpoint, server);
    const std::optional<PolicyInfo> held = tunnel.nextHeld();
    EXPECT_TRUE(held);
    if (!held)
        return {};
    tunnel.accept(*held, listenerAt);
    EXPECT_EQ(listener->connections.size(), 1u);
    return listener->connections.empty() ? std::vector<uint8_t>{} : listener->connections[0]->bytes;
}

std::vector<uint8_t> coreDatagramHeader(IpEndpoint server, IpEndpoint client) {
    TunnelController tunnel;
    const IpEndpoint listenerAt{ipv4(127, 0, 0, 1), 11250};
    const auto listener = tunnel.loaded.transport.listen(17, listenerAt);
    kshim::FileObject* address = tunnel.udpAddress(client);
    const AfdRequestPtr send = tunnel.application().sendDatagram(address, server, {});
    const std::optional<PolicyInfo> held = tunnel.nextHeld();
    EXPECT_TRUE(held);
    if (!held)
        return {};
    tunnel.accept(*held, listenerAt);
    EXPECT_EQ(listener->datagrams.size(), 1u);
    return listener->datagrams.empty() ? std::vector<uint8_t>{} : listener->datagrams[0].bytes;
}

TEST(RedirectHeaderReaders, AConnectionsHeaderIsWhatTheTcpTunnelsFixtureSends) {
    const std::vector<uint8_t> core = coreConnectionHeader({ipv4(10, 1, 2, 3), 443});
    RedirectHeader modelled;
    modelled.remoteAddress = redirecting::address(10, 1, 2, 3);
    modelled.remotePort = 443;
    modelled.processId = static_cast<uint32_t>(APPLICATION_PID);
    EXPECT_EQ(core, redirecting::headerBytes(modelled));
    // What the pairing compares: the remote end-point in the sockets API's order.
    const RedirectHeader read = RedirectHeader::read(core.data());
    EXPECT_TRUE(read.hasStandardForm());
    EXPECT_EQ(read.remoteAddress, redirecting::address(10, 1, 2, 3));
    EXPECT_EQ(read.remotePort, 443);
}

TEST(RedirectHeaderReaders, ADatagramsHeaderIsWhatTheUdpDnsAndReverseFixturesSend) {
    const IpEndpoint server{ipv4(10, 0, 0, 53), 53};
    const IpEndpoint client{ipv4(192, 168, 1, 5), 53000};
    const std::vector<uint8_t> core = coreDatagramHeader(server, client);
    ASSERT_EQ(core.size(), RedirectHeader::SIZE);
    const RedirectHeader modelled =
        dnstest::redirectHeader(redirecting::address(10, 0, 0, 53), 53, redirecting::address(192, 168, 1, 5),
                                53000, static_cast<uint32_t>(APPLICATION_PID));
    EXPECT_EQ(core, redirecting::headerBytes(modelled));
    // The UDP tunnel forwards to the remote end-point, the DNS proxy answers the client's, and the
    // reverse tunnel finds its flow by the client's port.
    const RedirectHeader read = RedirectHeader::read(core.data());
    EXPECT_EQ(read.remoteAddress, redirecting::address(10, 0, 0, 53));
    EXPECT_EQ(read.remotePort, 53);
    EXPECT_EQ(read.localAddress, redirecting::address(192, 168, 1, 5));
    EXPECT_EQ(read.localPort, 53000);
    EXPECT_EQ(read.processId, static_cast<uint32_t>(APPLICATION_PID));
}

} // namespace
} // namespace zoclient::test
