// test-label: unit
#include "../support/TunnelController.h"
#include "driver/common/RedirectHeader.h"
#include "driver/kshim/base/NtStatus.h"
#include "fixtures/driver/IpEndpoint.h"

#include <gtest/gtest.h>

namespace zoclient::test {
namespace {

using namespace kshim;
// Sends UDP datagrams through the filter and checks which are held, what the controller is told,
// and what reaches the transport or the listener after the answer. Each datagram is a request of
// its own: it is held, answered and completed separately, even when it comes from the same socket.
// What the application reads back as status and byte count is checked apart from what was really
// sent.
const IpEndpoint UDP_LOCAL{ipv4(192, 168, 1, 5), 53000};
const IpEndpoint DNS_SERVER{ipv4(8, 8, 8, 8), 53};
const IpEndpoint UDP_LISTENER{ipv4(127, 0, 0, 1), 11250};

// The limit lies between 65535, which is held, and 65536, which passes without asking the
// controller.
TEST(OutboundDatagram, OnlyDatagramsBelow64KiBAreHeld) {
    struct Case {
        size_t length;
        bool held;
    };
    for (const Case c : {Case{65536, false}, Case{70000, false}, Case{65535, true}, Case{1, true}}) {
        SCOPED_TRACE(c.length);
        TunnelController tunnel;
        FileObject* address = tunnel.udpAddress(UDP_LOCAL);
        const AfdRequestPtr send =
            tunnel.application().sendDatagram(address, DNS_SERVER, std::vector<uint8_t>(c.length, 0x5A));
        EXPECT_EQ(tunnel.nextHeld().has_value(), c.held);
        if (!c.held) {
            ASSERT_TRUE(send->done());
            EXPECT_EQ(send->status(), STATUS_SUCCESS);
            EXPECT_EQ(send->information(), c.length);
            ASSERT_EQ(tunnel.loaded.transport.datagrams().size(), 1u);
            // A datagram that was not held must arrive whole and without a header.
            EXPECT_EQ(tunnel.loaded.transport.datagrams()[0].bytes, std::vector<uint8_t>(c.length, 0x5A));
        }
        // Unloading releases a datagram that is still held, so the send must be done afterwards in
        // every case.
        tunnel.unload();
        EXPECT_TRUE(send->done());
    }
}

// The listener gets the header and the payload as one datagram, yet the send reports 6 bytes, the
// length of the query alone.
TEST(OutboundDatagram, ARedirectedDatagramCarriesTheHeaderAndTheApplicationSeesItsOwnCount) {
    TunnelController tunnel;
    const auto listener = tunnel.loaded.transport.listen(17, UDP_LISTENER);
    FileObject* address = tunnel.udpAddress(UDP_LOCAL);
    const std::vector<uint8_t> query = {0xAB, 0xCD, 1, 0, 0, 1};
    const AfdRequestPtr send = tunnel.application().sendDatagram(address, DNS_SERVER, query);
    EXPECT_EQ(send->returned, STATUS_PENDING);
    const std::optional<PolicyInfo> held = tunnel.nextHeld();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->protocol, POLICY_PROTOCOL_UDP);
    EXPECT_EQ(IpEndpoint(held->remoteAddress, static_cast<uint16_t>(held->remotePort)), DNS_SERVER);
    EXPECT_EQ(IpEndpoint(held->localAddress, static_cast<uint16_t>(held->localPort)), UDP_LOCAL);
    EXPECT_EQ(held->direction, POLICY_DIRECTION_OUTGOING);
    EXPECT_EQ(held->processId, APPLICATION_PID);
    EXPECT_EQ(tunnel.accept(*held, UDP_LISTENER), 0u);
    ASSERT_TRUE(send->done());
    EXPECT_EQ(send->status(), STATUS_SUCCESS);
    EXPECT_EQ(send->information(), query.size());
    ASSERT_EQ(listener->datagrams.size(), 1u);
    const std::vector<uint8_t>& bytes = listener->datagrams[0].bytes;
    const std::vector<uint8_t> header = {0x12, 0x00, 0x10, 8,   8,   8, 8, 0x00, 0x35, 0x00,
                                         0x00, 0x04, 0xD2, 192, 168, 1, 5, 0xCF, 0x08};
    ASSERT_EQ(bytes.size(), RedirectHeader::SIZE + query.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + RedirectHeader::SIZE), header);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + RedirectHeader::SIZE, bytes.end()), query);
}

// All three answers complete the send with success. A datagram that was dropped shows only in the
// count, which is 0 instead of 3, and in the transport having sent nothing.
TEST(OutboundDatagram, EachAnswerDecidesItsOwnDatagram) {
    enum class Answer { Accept, Reject, GiveUp };
    struct Case {
        const char* what;
        Answer answer;
        bool sent;
    };
    const Case cases[] = {
        {"accepted as it is", Answer::Accept, true},
        {"rejected", Answer::Reject, false},
        {"given up", Answer::GiveUp, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TunnelController tunnel;
        FileObject* address = tunnel.udpAddress(UDP_LOCAL);
        const AfdRequestPtr send = tunnel.application().sendDatagram(address, DNS_SERVER, {1, 2, 3});
        const std::optional<PolicyInfo> held = tunnel.nextHeld();
        ASSERT_TRUE(held);
        if (c.answer == Answer::Accept)
            tunnel.accept(*held);
        else if (c.answer == Answer::Reject)
            tunnel.reject(*held);
        // This matters for the given-up case, where no answer was sent and the request ends only
        // while the controller is kept alive. The condition stops the wait once the send is done.
        tunnel.keepAlive(61, [&] { return send->done(); });
        ASSERT_TRUE(send->done());
        EXPECT_EQ(send->status(), STATUS_SUCCESS); // the status the request carried
        EXPECT_EQ(send->information(), c.sent ? 3u : 0u);
        EXPECT_EQ(tunnel.loaded.transport.datagrams().size(), c.sent ? 1u : 0u);
        // A second datagram of the same socket is asked for again.
        tunnel.application().sendDatagram(address, DNS_SERVER, {4});
        EXPECT_TRUE(tunnel.nextHeld());
    }
}

TEST(OutboundDatagram, ADestinationIsExceptedOnlyWithTheLoopbackAddressCovered) {
    struct Case {
        const char* what;
        std::vector<ExceptionRange> ranges;
        bool held;
    };
    const Case cases[] = {
        {"loopback and destination",
         {{ipv4(127, 0, 0, 1), ipv4(127, 0, 0, 1)}, {ipv4(8, 8, 8, 0), ipv4(8, 8, 8, 255)}},
         false},
        {"destination and the bound address",
         {{ipv4(8, 8, 8, 8), ipv4(8, 8, 8, 8)}, {UDP_LOCAL.address, UDP_LOCAL.address}},
         true},
        {"destination only", {{ipv4(8, 8, 8, 8), ipv4(8, 8, 8, 8)}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TunnelController tunnel(c.ranges);
        FileObject* address = tunnel.udpAddress(UDP_LOCAL);
        const AfdRequestPtr send = tunnel.application().sendDatagram(address, DNS_SERVER, {1});
        // An excepted datagram is finished as soon as it is sent; a held one stays open until the
        // unload below.
        EXPECT_EQ(send->done(), !c.held);
        EXPECT_EQ(tunnel.nextHeld().has_value(), c.held);
        tunnel.unload();
    }
}

} // namespace
} // namespace zoclient::test
