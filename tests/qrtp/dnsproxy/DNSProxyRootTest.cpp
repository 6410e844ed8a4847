// test-label: root
// The DNS proxy's fixed ports in a network namespace of its own: 5353 taken moves it to 5354,
// and the name server port 53 can be served by the test.
#include "base/objects/Reference.h"
#include "fixtures/network/OwnNetworkNamespaceTest.h"
#include "fixtures/peers/DnsTestSupport.h"
#include "fixtures/privileged/RecordingDriverController.h"
#include "fixtures/process/RunQuietly.h"
#include "qrtp/dnsproxy/DNSProxy.h"
#include "sysint/SystemLocalAddresses.h"

#include <sched.h>

#include <gtest/gtest.h>

namespace {

using dnstest::Bytes;
using dnstest::Datagram;
using dnstest::UdpPeer;

// Checks which port the proxy takes, how it changes an answer on its way back, and which senders
// it serves. Each test builds its own proxy and stops it at the end. No Access Point is set, so a
// query is answered from a local lookup or goes to the server named in its redirect header.
uint32_t loopback() {
    return htonl(INADDR_LOOPBACK);
}

class DnsProxyNamespace : public OwnNetworkNamespaceTest {
protected:
    dnstest::FakeLocalAddresses table;
};

TEST_F(DnsProxyNamespace, ATaken5353MovesTheProxyTo5354) {
    {
        // The port is taken in the constructor: getLocalPort() is right before start() is called.
        Reference<DNSProxy> proxy(new DNSProxy(loopback(), DNSProxy::DEFAULT_PORT, table));
        EXPECT_EQ(proxy->getLocalPort(), 5353);
        proxy->stop();
    }
    // Bound to every address, so it also blocks 5353 on the loopback address the proxy wants.
    UdpPeer taken(htonl(INADDR_ANY), 5353);
    Reference<DNSProxy> proxy(new DNSProxy(loopback(), DNSProxy::DEFAULT_PORT, table));
    EXPECT_EQ(proxy->getLocalPort(), 5354);
    proxy->stop();
}

TEST_F(DnsProxyNamespace, AnAnswerFromPort53PassesBackWithoutAuthorityClaims) {
    UdpPeer nameServer(loopback(), 53);
    UdpPeer program;
    Reference<DNSProxy> proxy(new DNSProxy(loopback(), DNSProxy::DEFAULT_PORT, table));
    RecordingDriverController driver(*proxy);
    ASSERT_TRUE(proxy->start());
    const Bytes question = dnstest::query(0x0D0D, "host.example");
    program.sendRedirected(dnstest::redirectHeader(loopback(), 53, loopback(), program.port()), question,
                           proxy->getLocalPort());
    const std::optional<Datagram> asked = nameServer.receive();
    ASSERT_TRUE(asked);
    // The query itself serves as the answer once its flags say so. It keeps the id the proxy sent,
    // and the proxy has to hand the program's own id back.
    Bytes answer = asked->bytes;
    answer[2] = 0x85; // QR, AA, RD
    answer[3] = 0x80; // RA
    nameServer.sendTo(answer, asked->port);
    const std::optional<Datagram> passed = program.receive();
    ASSERT_TRUE(passed);
    ASSERT_EQ(passed->bytes.size(), answer.size());
    EXPECT_EQ(dnstest::messageId(passed->bytes), 0x0D0D);
    // 0x85 without the AA bit 0x04 is 0x81; QR and RD stay.
    EXPECT_EQ(passed->bytes[2], 0x81);
    // The RA bit 0x80 is cleared as well.
    EXPECT_EQ(passed->bytes[3], 0x00);
    // After the id and the flags, everything passes unchanged.
    EXPECT_EQ(Bytes(passed->bytes.begin() + 4, passed->bytes.end()), Bytes(answer.begin() + 4, answer.end()));
    proxy->stop();
}

TEST_F(DnsProxyNamespace, TheRealAddressTableDecidesWhichSendersAreLocal) {
    // Added before the address table is created, so the table can know it from the start.
    ASSERT_TRUE(runQuietly({"ip", "addr", "add", "10.77.0.1/24", "dev", "lo"}));
    SystemLocalAddresses addresses;
    Reference<DNSProxy> proxy(new DNSProxy(loopback(), DNSProxy::DEFAULT_PORT, addresses));
    RecordingDriverController driver(*proxy);
    proxy->addLocalLookup("*.corp", dnstest::address(10, 1, 1, 1));
    ASSERT_TRUE(proxy->start());
    UdpPeer own(dnstest::address(10, 77, 0, 1));
    UdpPeer stranger(htonl(0x7F000002)); // inside 127/8 but not an address of the interface
    // Both senders use the same header, so just the source address of their sockets differs.
    const RedirectHeader header = dnstest::redirectHeader(loopback(), 53, loopback(), 40000);
    stranger.sendRedirected(header, dnstest::query(1, "a.corp"), proxy->getLocalPort());
    own.sendRedirected(header, dnstest::query(2, "a.corp"), proxy->getLocalPort());
    const std::optional<Datagram> answer = own.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(dnstest::messageId(answer->bytes), 2);
    // The stranger asked first, so by the time the second query is answered the first has been
    // handled and no wait is needed.
    EXPECT_FALSE(stranger.receive(0)) << "a sender that is not local was answered";
    proxy->stop();
}

} // namespace
