// test-label: unit
#include "../support/TunnelController.h"
#include "driver/common/ConnectionInfo.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/RedirectHeader.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/tdi/core/DriverConstants.h"
#include "fixtures/driver/IpEndpoint.h"

#include <gtest/gtest.h>

namespace zoclient::test {
namespace {

using namespace kshim;
// Checks the records the driver keeps for address objects, associations and connections, from
// creation to cleanup. It watches them from outside: through the controller's connection list, the
// bytes under the driver's pool tag, the reference counts of file objects and the behaviour of
// later sends. The helpers make an accepted connection and take single steps through the list,
// where key 0 as input asks for the first entry and key 0 as output means there is none.
const IpEndpoint ENTRY_SERVER{ipv4(10, 1, 2, 3), 443};

// One step of a walk through a connection list, optionally deciding the connection named by key.
ConnectionInfo enumStep(TunnelController& tunnel, uint32_t selector, uint32_t key, uint32_t decision = 0) {
    ConnectionInfo in;
    in.selector = selector;
    in.key = key;
    // A decision other than the default of 0 is meant for the connection whose key is given in the
    // same step.
    in.connection.decision = decision;
    std::vector<uint8_t> input(ConnectionInfo::SIZE);
    in.write(input.data());
    std::vector<uint8_t> out;
    EXPECT_EQ(tunnel.controller.control(IOCTL_CMD_ENUM_CONNECTIONS, input, ConnectionInfo::SIZE, &out), 0u);
    EXPECT_EQ(out.size(), ConnectionInfo::SIZE);
    // An answer of the wrong size has already failed the check above; the empty record just avoids
    // reading past the buffer.
    return out.size() == ConnectionInfo::SIZE ? ConnectionInfo::read(out.data()) : ConnectionInfo{};
}

// Opens a socket, connects it to ENTRY_SERVER and accepts the held request. It returns a value, so
// it has to use EXPECT, because a failing ASSERT returns without one; hence also the test of held
// before it is used.
AssociatedEndpoint acceptedConnection(TunnelController& tunnel, IpEndpoint local) {
    const AssociatedEndpoint socket = tunnel.tcpSocket(local);
    const AfdRequestPtr connect = tunnel.application().connect(socket.endpoint, ENTRY_SERVER);
    const std::optional<PolicyInfo> held = tunnel.nextHeld();
    EXPECT_TRUE(held);
    if (held)
        tunnel.accept(*held);
    EXPECT_TRUE(connect->done());
    return socket;
}

// Port 0 lets the transport choose. The held request must name the port that was really bound, not
// the 0 the application passed.
TEST(OutboundEntries, AnAddressObjectIsShownWhereTheTransportBoundIt) {
    TunnelController tunnel;
    const AssociatedEndpoint socket = tunnel.tcpSocket({ipv4(192, 168, 1, 5), 0});
    tunnel.application().connect(socket.endpoint, ENTRY_SERVER);
    const std::optional<PolicyInfo> held = tunnel.nextHeld();
    ASSERT_TRUE(held);
    const IpEndpoint bound = tunnel.loaded.transport.boundAddress(socket.address);
    EXPECT_NE(bound.port, 0);
    EXPECT_EQ(held->localAddress, ipv4(192, 168, 1, 5));
    EXPECT_EQ(held->localPort, bound.port);
}

// Covers an address already in use and a transport that refuses every create, for addresses and
// endpoints alike. The driver's pool use must return to what it was before each failed create.
TEST(OutboundEntries, AFailedCreateLeavesNoEntry) {
    TunnelController tunnel;
    const IpEndpoint local{ipv4(192, 168, 1, 5), 50000};
    ASSERT_NE(tunnel.application().openAddress(6, local), nullptr);
    // Measured after the first address is open, so its entry is part of the baseline and any
    // growth belongs to a failed create.
    const uint64_t before = KPool::instance().bytesUnder(DRIVER_POOL_TAG);
    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_EQ(tunnel.application().openAddress(6, local, &status), nullptr); // the address is taken
    EXPECT_FALSE(NT_SUCCESS(status));
    EXPECT_EQ(KPool::instance().bytesUnder(DRIVER_POOL_TAG), before);
    // No cleanup ever comes for a refused create, so nothing else would remove its entry.
    tunnel.loaded.transport.refuseCreates(STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(tunnel.application().openAddress(6, {ipv4(192, 168, 1, 5), 0}), nullptr);
    EXPECT_EQ(tunnel.application().openEndpoint(6, nullptr, &status), nullptr);
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(KPool::instance().bytesUnder(DRIVER_POOL_TAG), before);
}

// The transport's own references are those an uninspected process's sockets take.
TEST(OutboundEntries, AnAssociationHoldsOneReferenceUntilItIsUndone) {
    TunnelController tunnel;
    struct Counts {
        long associated;
        long reassociated;
        long disassociated;
    };
    auto countsFor = [&](fixture::SimAfd& afd, uint16_t port) {
        FileObject* address = afd.openAddress(6, {ipv4(192, 168, 1, 5), port});
        FileObject* endpoint = afd.openEndpoint(6);
        // Counts are taken relative to this, so references from opening the file object do not
        // matter.
        const long base = address->referenceCount();
        Counts counts{};
        afd.associate(endpoint, address);
        counts.associated = address->referenceCount() - base;
        // Associating the same pair again must replace the filter's reference, not add a second
        // one.
        afd.associate(endpoint, address);
        counts.reassociated = address->referenceCount() - base;
        afd.disassociate(endpoint);
        counts.disassociated = address->referenceCount() - base;
        afd.associate(endpoint, address);
        // Closing an endpoint that is still associated has to drop the reference as well, which
        // the return to base proves.
        afd.close(endpoint);
        EXPECT_EQ(address->referenceCount(), base);
        afd.close(address);
        return counts;
    };
    // The same steps run once for the uninspected process and once for the inspected one. The
    // filter may add exactly one reference while the association lasts and none after it is
    // undone.
    const Counts transportOnly = countsFor(tunnel.loaded.afd(TUNNEL_PID), 40000);
    const Counts filtered = countsFor(tunnel.application(), 40001);
    EXPECT_EQ(filtered.associated, transportOnly.associated + 1);
    EXPECT_EQ(filtered.reassociated, transportOnly.reassociated + 1);
    EXPECT_EQ(filtered.disassociated, transportOnly.disassociated);
}

// The entry is listed after the accept, and closing the endpoint removes it. As it was the only
// connection, the walk then returns key 0 at its first step.
TEST(OutboundEntries, ACleanedUpConnectionLeavesItsList) {
    TunnelController tunnel;
    const AssociatedEndpoint socket = acceptedConnection(tunnel, {ipv4(192, 168, 1, 5), 50000});
    const ConnectionInfo listed = enumStep(tunnel, CONNECTION_LIST_OUTGOING_TCP, 0);
    EXPECT_NE(listed.key, 0u);
    EXPECT_EQ(listed.connection.remoteAddress, ENTRY_SERVER.address);
    EXPECT_EQ(listed.connection.processId, APPLICATION_PID);
    tunnel.application().close(socket.endpoint);
    EXPECT_EQ(enumStep(tunnel, CONNECTION_LIST_OUTGOING_TCP, 0).key, 0u);
}

// A decision can still change after the connect was accepted. The first send passes, the
// controller then rejects the listed connection by its key, and the next send fails without its
// bytes reaching the transport.
TEST(OutboundEntries, AConnectionRejectedLaterRefusesItsSends) {
    TunnelController tunnel;
    const AssociatedEndpoint socket = acceptedConnection(tunnel, {ipv4(192, 168, 1, 5), 50000});
    EXPECT_EQ(tunnel.application().send(socket.endpoint, "one")->status(), STATUS_SUCCESS);
    const ConnectionInfo listed = enumStep(tunnel, CONNECTION_LIST_OUTGOING_TCP, 0);
    enumStep(tunnel, CONNECTION_LIST_OUTGOING_TCP, listed.key, POLICY_DECISION_REJECT);
    const AfdRequestPtr refused = tunnel.application().send(socket.endpoint, "two");
    ASSERT_TRUE(refused->done());
    EXPECT_EQ(refused->status(), static_cast<NTSTATUS>(0xC0000140));
    EXPECT_EQ(tunnel.loaded.transport.connectionOf(socket.endpoint)->bytes,
              (std::vector<uint8_t>{'o', 'n', 'e'}));
}

// A connected UDP socket is asked about once, at the connect, but its sends are separate
// datagrams, so the header must be put before each of them and not just the first.
TEST(OutboundEntries, EverySendOfARedirectedUdpConnectionCarriesTheHeader) {
    TunnelController tunnel;
    const IpEndpoint listenerAt{ipv4(127, 0, 0, 1), 11250};
    const auto listener = tunnel.loaded.transport.listen(17, listenerAt);
    fixture::SimAfd& afd = tunnel.application();
    FileObject* address = afd.openAddress(17, {ipv4(192, 168, 1, 5), 53000});
    FileObject* endpoint = afd.openEndpoint(17);
    afd.associate(endpoint, address);
    const AfdRequestPtr connect = afd.connect(endpoint, {ipv4(8, 8, 8, 8), 53});
    const std::optional<PolicyInfo> held = tunnel.nextHeld();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->protocol, POLICY_PROTOCOL_UDP);
    tunnel.accept(*held, listenerAt);
    ASSERT_TRUE(connect->done());
    EXPECT_EQ(connect->status(), STATUS_SUCCESS);
    for (const std::string& text : {std::string("ab"), std::string("cde")}) {
        const AfdRequestPtr send = afd.send(endpoint, text);
        ASSERT_TRUE(send->done());
        // The application sees 2 and 3 bytes, without the header that went ahead of each.
        EXPECT_EQ(send->information(), text.size());
    }
    ASSERT_EQ(listener->connections.size(), 1u);
    const std::vector<uint8_t> header = {0x12, 0x00, 0x10, 8,   8,   8, 8, 0x00, 0x35, 0x00,
                                         0x00, 0x04, 0xD2, 192, 168, 1, 5, 0xCF, 0x08};
    // The listener's connection collects both sends in order: header, 2 bytes, header, 3 bytes.
    std::vector<uint8_t> expected = header;
    expected.insert(expected.end(), {'a', 'b'});
    expected.insert(expected.end(), header.begin(), header.end());
    expected.insert(expected.end(), {'c', 'd', 'e'});
    EXPECT_EQ(listener->connections[0]->bytes, expected);
}

} // namespace
} // namespace zoclient::test
