// test-label: unit
#include "../support/TunnelController.h"
#include "driver/common/RedirectHeader.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "fixtures/driver/IpEndpoint.h"

#include <gtest/gtest.h>

#include <string>

namespace zoclient::test {
namespace {

using namespace kshim;
// Drives an application's TCP connect through the filter and checks what the controller, the
// application and the simulated transport each see. The usual path is to open a socket, connect,
// take the held request with nextHeld, answer it with accept or reject, and then look at the
// completed request and the transport's connection. An answer needs the PolicyInfo of the held
// request, so nextHeld comes first. Other cases never hold the connect, because the address ranges
// except it or no controller is there.
const IpEndpoint APP_LOCAL{ipv4(192, 168, 1, 5), 50000};
const IpEndpoint SERVER{ipv4(10, 1, 2, 3), 443};
const IpEndpoint LISTENER{ipv4(127, 0, 0, 1), 11238};

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Follows one connect from being held to being accepted. The connect returns pending, raises the
// controller's signal and completes only once the controller has answered.
TEST(OutboundConnect, AHeldConnectIsHandedToTheControllerWithItsEndpointsAndProcess) {
    TunnelController tunnel;
    const AssociatedEndpoint socket = tunnel.tcpSocket(APP_LOCAL);
    // Opening the socket alone must not signal, so the later signal can only come from the
    // connect.
    EXPECT_FALSE(tunnel.signalled());
    const AfdRequestPtr connect = tunnel.application().connect(socket.endpoint, SERVER);
    EXPECT_EQ(connect->returned, STATUS_PENDING);
    EXPECT_FALSE(connect->done());
    EXPECT_TRUE(tunnel.signalled());
    const std::optional<PolicyInfo> held = tunnel.nextHeld();
    ASSERT_TRUE(held);
    PolicyInfo expected;
    expected.protocol = POLICY_PROTOCOL_TCP;
    expected.remoteAddress = SERVER.address;
    expected.remotePort = SERVER.port;
    expected.localAddress = APP_LOCAL.address;
    expected.localPort = APP_LOCAL.port;
    // The id is chosen by the driver, so it is copied from the held request to let the whole
    // structure be compared; that it is not zero is checked separately.
    expected.requestId = held->requestId;
    expected.direction = POLICY_DIRECTION_OUTGOING;
    expected.processId = static_cast<uint32_t>(APPLICATION_PID);
    EXPECT_NE(held->requestId, 0u);
    EXPECT_EQ(*held, expected);
    EXPECT_FALSE(tunnel.nextHeld()); // handed out once
    EXPECT_EQ(tunnel.accept(*held), 0u);
    ASSERT_TRUE(connect->done());
    EXPECT_EQ(connect->status(), STATUS_SUCCESS);
    // Accepted without a rewrite, the connection goes to the server the application named.
    EXPECT_EQ(tunnel.loaded.transport.connectionOf(socket.endpoint)->remote, SERVER);
}

// The listener must receive the redirect header first and then the application's bytes, while the
// application is told only about its own.
TEST(OutboundConnect, AnAcceptedRewriteSendsTheHeaderBeforeTheApplicationsData) {
    TunnelController tunnel;
    const auto listener = tunnel.loaded.transport.listen(6, LISTENER);
    const AssociatedEndpoint socket = tunnel.tcpSocket(APP_LOCAL);
    const AfdRequestPtr connect = tunnel.application().connect(socket.endpoint, SERVER);
    const std::optional<PolicyInfo> held = tunnel.nextHeld();
    ASSERT_TRUE(held);
    EXPECT_EQ(tunnel.accept(*held, LISTENER), 0u);
    ASSERT_TRUE(connect->done());
    EXPECT_EQ(connect->status(), STATUS_SUCCESS);
    const AfdRequestPtr send =
        tunnel.application().send(socket.endpoint, {bytesOf("GET / "), bytesOf("HTTP/1.0")});
    ASSERT_TRUE(send->done());
    EXPECT_EQ(send->status(), STATUS_SUCCESS);
    // Two buffers of 6 and 8 bytes give 14; the header is not counted.
    EXPECT_EQ(send->information(), 14u);
    ASSERT_EQ(listener->connections.size(), 1u);
    const std::vector<uint8_t>& received = listener->connections[0]->bytes;
    ASSERT_EQ(received.size(), RedirectHeader::SIZE + 14);
    const std::vector<uint8_t> header(received.begin(), received.begin() + RedirectHeader::SIZE);
    const std::vector<uint8_t> expected = {0x12, 0x00, 0x10, 10, 1, 2, 3, 0x01, 0xBB, 0x00,
                                           0x00, 0x04, 0xD2, 0,  0, 0, 0, 0,    0};
    EXPECT_EQ(header, expected);
    EXPECT_EQ(std::string(received.begin() + RedirectHeader::SIZE, received.end()), "GET / HTTP/1.0");
}

// Both ways of not being accepted must look alike to the application: the same failure status, and
// no connection in the transport.
TEST(OutboundConnect, ARejectedOrGivenUpConnectIsRefusedAsNotListening) {
    for (const bool giveUp : {false, true}) {
        SCOPED_TRACE(giveUp ? "given up" : "rejected");
        // A new tunnel for each round keeps the first round's socket and requests out of the
        // second.
        TunnelController tunnel;
        const AssociatedEndpoint socket = tunnel.tcpSocket(APP_LOCAL);
        const AfdRequestPtr connect = tunnel.application().connect(socket.endpoint, SERVER);
        const std::optional<PolicyInfo> held = tunnel.nextHeld();
        ASSERT_TRUE(held);
        if (giveUp) {
            // Kept alive, the controller never answers; the cleaner gives the request up.
            tunnel.keepAlive(61, [&] { return connect->done(); });
        } else {
            EXPECT_EQ(tunnel.reject(*held), 0u);
        }
        ASSERT_TRUE(connect->done());
        EXPECT_EQ(connect->status(), static_cast<NTSTATUS>(0xC00000BC));
        // The refusal comes from the filter, so the transport never made a connection for this
        // endpoint.
        EXPECT_EQ(tunnel.loaded.transport.connectionOf(socket.endpoint), nullptr);
    }
}

TEST(OutboundConnect, OnlyAPairWhoseBothEndsAreExceptedPassesUnasked) {
    struct Case {
        const char* what;
        std::vector<ExceptionRange> ranges;
        bool held;
    };
    const Case cases[] = {
        {"local and remote in one range", {{ipv4(0, 0, 0, 0), ipv4(255, 255, 255, 255)}}, false},
        {"local and remote in two ranges",
         {{ipv4(10, 1, 2, 0), ipv4(10, 1, 2, 255)}, {APP_LOCAL.address, APP_LOCAL.address}},
         false},
        {"only the remote", {{ipv4(10, 1, 2, 0), ipv4(10, 1, 2, 255)}}, true},
        {"only the local", {{APP_LOCAL.address, APP_LOCAL.address}}, true},
        {"no ranges", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TunnelController tunnel(c.ranges);
        const AssociatedEndpoint socket = tunnel.tcpSocket(APP_LOCAL);
        const AfdRequestPtr connect = tunnel.application().connect(socket.endpoint, SERVER);
        // A connect that is not held completes at once, so done and held are opposites here, and
        // the signal follows held.
        EXPECT_EQ(connect->done(), !c.held);
        EXPECT_EQ(tunnel.nextHeld().has_value(), c.held);
        EXPECT_EQ(tunnel.signalled(), c.held);
        tunnel.unload(); // releases what is held
        EXPECT_TRUE(connect->done());
    }
}

// The second argument leaves the controller out. With nobody to answer, the connect must go
// straight to the server instead of waiting.
TEST(OutboundConnect, WithoutAControllerConnectsPassUnheld) {
    TunnelController tunnel({}, false);
    const AssociatedEndpoint socket = tunnel.tcpSocket(APP_LOCAL);
    const AfdRequestPtr connect = tunnel.application().connect(socket.endpoint, SERVER);
    ASSERT_TRUE(connect->done());
    EXPECT_EQ(connect->status(), STATUS_SUCCESS);
    EXPECT_EQ(tunnel.loaded.transport.connectionOf(socket.endpoint)->remote, SERVER);
}

// The accept takes two rewrites: the listener as the new remote end and a virtual address as the
// new local end. The application's queries must show the virtual local address and the server it
// asked for, not the listener.
TEST(OutboundConnect, AnAddressQueryOfARedirectedConnectionShowsTheLocalRewrite) {
    TunnelController tunnel;
    tunnel.loaded.transport.listen(6, LISTENER);
    const AssociatedEndpoint socket = tunnel.tcpSocket(APP_LOCAL);
    const AfdRequestPtr connect = tunnel.application().connect(socket.endpoint, SERVER);
    const std::optional<PolicyInfo> held = tunnel.nextHeld();
    ASSERT_TRUE(held);
    const IpEndpoint virtualAddress{ipv4(172, 16, 0, 9), 40001};
    EXPECT_EQ(tunnel.accept(*held, LISTENER, virtualAddress), 0u);
    ASSERT_TRUE(connect->done());
    struct Query {
        FileObject* file;
        LONG type;
        IpEndpoint shown;
    };
    // The local end is asked of the address object and the remote end of the connection endpoint,
    // so each query goes to a different file object.
    const Query queries[] = {
        {socket.address, TDI_QUERY_ADDRESS_INFO, virtualAddress},
        {socket.endpoint, TDI_QUERY_CONNECTION_INFO, SERVER},
    };
    for (const Query& q : queries) {
        SCOPED_TRACE(q.type);
        const AfdRequestPtr query = tunnel.application().queryInformation(q.file, q.type);
        ASSERT_TRUE(query->done());
        EXPECT_EQ(query->status(), STATUS_SUCCESS);
        const std::vector<uint8_t> answer = query->output();
        // Both answers have four bytes ahead of the transport address. The size check keeps the
        // read at offset 4 inside the buffer.
        ASSERT_GE(answer.size(), 4 + fixture::IP_TRANSPORT_ADDRESS_LENGTH);
        EXPECT_EQ(IpEndpoint::fromTransportAddress(answer.data() + 4, answer.size() - 4), q.shown);
    }
    // The transport itself still knows the connection by what is on the wire.
    EXPECT_EQ(tunnel.loaded.transport.connectionOf(socket.endpoint)->remote, LISTENER);
}

} // namespace
} // namespace zoclient::test
