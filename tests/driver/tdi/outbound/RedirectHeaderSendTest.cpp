// test-label: unit
#include "../support/TunnelController.h"
#include "driver/common/RedirectHeader.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "fixtures/driver/IpEndpoint.h"

#include <gtest/gtest.h>

namespace zoclient::test {
namespace {

using namespace kshim;
// The connect completes only once the transport has answered the header; a refused header ends
// the connection, so the tunnel never reads the application's bytes as a header.
TEST(RedirectHeaderSend, TheConnectWaitsForItsHeaderAndFailsWithIt) {
    struct Case {
        const char* what;
        NTSTATUS headerStatus; // 0: the transport takes it
        NTSTATUS connectStatus;
        bool open;
    };
    // In the two failing cases the connect must end with the very status the header's send got,
    // not with a general error.
    const Case cases[] = {
        {"taken", 0, STATUS_SUCCESS, true},
        {"refused", static_cast<NTSTATUS>(0xC000020D), static_cast<NTSTATUS>(0xC000020D), false},
        {"no resources", STATUS_INSUFFICIENT_RESOURCES, STATUS_INSUFFICIENT_RESOURCES, false},
    };
    const IpEndpoint listenerAt{ipv4(127, 0, 0, 1), 11238};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tunnel for each case keeps an ended connection out of the next one, so the count
        // of one connection below holds.
        TunnelController tunnel;
        const auto listener = tunnel.loaded.transport.listen(6, listenerAt);
        const AssociatedEndpoint socket = tunnel.tcpSocket({ipv4(192, 168, 1, 5), 50000});
        const AfdRequestPtr connect = tunnel.application().connect(socket.endpoint, {ipv4(10, 1, 2, 3), 443});
        const std::optional<PolicyInfo> held = tunnel.nextHeld();
        ASSERT_TRUE(held);
        // Sends are held before the answer, because accepting the connect is what sets off the
        // header's send; otherwise the header would be answered at once and the check for an
        // unfinished connect would fail.
        tunnel.loaded.transport.holdMinor(TDI_SEND);
        EXPECT_EQ(tunnel.accept(*held, listenerAt), 0u);
        EXPECT_FALSE(connect->done());
        EXPECT_EQ(tunnel.loaded.transport.heldCount(), 1u);
        // Holding ends before the header is answered, so that the application's own send further
        // down is not caught as well.
        tunnel.loaded.transport.holdMinor(TDI_SEND, false);
        tunnel.loaded.transport.completeHeld(c.headerStatus);
        ASSERT_TRUE(connect->done());
        EXPECT_EQ(connect->status(), c.connectStatus);
        ASSERT_EQ(listener->connections.size(), 1u);
        EXPECT_EQ(listener->connections[0]->open, c.open);
        tunnel.application().send(socket.endpoint, "data");
        const std::vector<uint8_t>& received = listener->connections[0]->bytes;
        // "data" adds four bytes to a header of 19, giving 23; after a failed header neither it
        // nor the later send leaves a byte at the listener.
        EXPECT_EQ(received.size(), c.open ? RedirectHeader::SIZE + 4 : 0u);
    }
}

} // namespace
} // namespace zoclient::test
