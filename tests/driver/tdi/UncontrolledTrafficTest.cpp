// test-label: unit
// Without a controller the driver lets every application's traffic through as the transport
// carries it: these tests drive the simulated socket layer and transport through the loaded
// driver and check what both ends see.
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/tdi/TdiEvents.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "fixtures/driver/tdi/LoadedDriver.h"

#include <gtest/gtest.h>

namespace zoclient::test {
namespace {

using namespace kshim;
using fixture::AfdRequestPtr;
using fixture::IpEndpoint;
using fixture::ipv4;
using fixture::LoadedDriver;
using fixture::SimAfd;

// Drives whole TCP and UDP exchanges with no controller activated, from binding an address to
// cancelling what is outstanding at unload. Each test loads its own driver and issues requests as
// process 7070 through SimAfd; they pass down to loaded.transport, which records what it saw.
// Inbound events start at the transport instead and end in a registered handler or a posted
// receive. A stream needs its steps in order: open an address object, open an endpoint, associate
// the two, then connect or accept, and only then send or receive.
constexpr HANDLE BROWSER = 7070;
// Port 0 leaves the choice of port to the transport, so tests that bind LOCAL read the real port
// back with boundAddress instead of comparing with LOCAL.
constexpr IpEndpoint LOCAL{ipv4(192, 168, 7, 20), 0};
constexpr IpEndpoint SERVER{ipv4(10, 1, 2, 3), 443};

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Reads the transport address that follows the first four bytes of a query's output. A short or
// unparsable answer becomes a default IpEndpoint, so a failed query shows up as a mismatch in the
// caller's comparison.
IpEndpoint answeredAddress(const AfdRequestPtr& query) {
    const std::vector<uint8_t> answer = query->output();
    // This check has to come before the subtraction below: sizes are unsigned, so an answer of two
    // bytes would make size() - 4 wrap to a huge length.
    if (answer.size() < 4 + fixture::IP_TRANSPORT_ADDRESS_LENGTH)
        return {};
    return IpEndpoint::fromTransportAddress(answer.data() + 4, answer.size() - 4).value_or(IpEndpoint{});
}

// An endpoint associated with an address object of its own, as a TCP socket has.
struct TcpSocket {
    FileObject* address;
    FileObject* endpoint;

    // The address is opened before the endpoint because members initialise in declaration order,
    // and both must exist before associate. A constructor cannot use ASSERT macros, so a failure
    // here is recorded and the test carries on.
    TcpSocket(SimAfd& afd, IpEndpoint local = LOCAL)
        : address(afd.openAddress(6, local)), endpoint(afd.openEndpoint(6)) {
        EXPECT_NE(address, nullptr);
        EXPECT_NE(endpoint, nullptr);
        EXPECT_EQ(afd.associate(endpoint, address)->status(), STATUS_SUCCESS);
    }
};

TEST(UncontrolledTraffic, AddressObjectsBindEphemeralPortsAndRefuseATakenOne) {
    LoadedDriver loaded;
    SimAfd& afd = loaded.afd(BROWSER);
    // Both opens ask for the same address with port 0. They do not collide, because each is given
    // an ephemeral port of its own.
    FileObject* first = afd.openAddress(17, LOCAL);
    FileObject* second = afd.openAddress(17, LOCAL);
    const IpEndpoint firstBound = loaded.transport.boundAddress(first);
    const IpEndpoint secondBound = loaded.transport.boundAddress(second);
    EXPECT_GE(firstBound.port, 49152);
    EXPECT_NE(firstBound.port, secondBound.port);
    EXPECT_EQ(firstBound.address, LOCAL.address);
    NTSTATUS status = 0;
    // This time the port is explicit and already held by first, so the open yields no file object
    // and the reason comes back through the status pointer.
    EXPECT_EQ(afd.openAddress(17, firstBound, &status), nullptr);
    EXPECT_EQ(status, static_cast<NTSTATUS>(0xC000020A));
    EXPECT_NE(afd.openAddress(6, firstBound), nullptr); // another transport, another port space
    // The query must report the port that was bound, not the 0 that was asked for.
    EXPECT_EQ(answeredAddress(afd.queryInformation(second, TDI_QUERY_ADDRESS_INFO)), secondBound);
}

TEST(UncontrolledTraffic, AConnectionCarriesEverySentPieceToTheListener) {
    LoadedDriver loaded;
    SimAfd& afd = loaded.afd(BROWSER);
    const auto listener = loaded.transport.listen(6, SERVER);
    TcpSocket socket(afd);
    const AfdRequestPtr connect = afd.connect(socket.endpoint, SERVER);
    ASSERT_TRUE(connect->done());
    EXPECT_EQ(connect->status(), STATUS_SUCCESS);
    // The three pieces are 4, 10 and 2 bytes long, so the request must report 16 bytes in total
    // and the listener must see them joined in order.
    const AfdRequestPtr send =
        afd.send(socket.endpoint, {bytesOf("GET "), bytesOf("/ HTTP/1.1"), bytesOf("\r\n")});
    ASSERT_TRUE(send->done());
    EXPECT_EQ(send->status(), STATUS_SUCCESS);
    EXPECT_EQ(send->information(), 16u);
    ASSERT_EQ(listener->connections.size(), 1u);
    EXPECT_EQ(listener->connections[0]->bytes, bytesOf("GET / HTTP/1.1\r\n"));
    EXPECT_EQ(listener->connections[0]->local, loaded.transport.boundAddress(socket.address));
    // The same endpoint answers two different questions: connection information gives the remote
    // side, address information gives the local side taken from its associated address object.
    EXPECT_EQ(answeredAddress(afd.queryInformation(socket.endpoint, TDI_QUERY_CONNECTION_INFO)), SERVER);
    EXPECT_EQ(answeredAddress(afd.queryInformation(socket.endpoint, TDI_QUERY_ADDRESS_INFO)),
              loaded.transport.boundAddress(socket.address));
}

TEST(UncontrolledTraffic, ConnectsFailAsTheTransportSays) {
    LoadedDriver loaded;
    SimAfd& afd = loaded.afd(BROWSER);
    // The refusal leaves the endpoint unconnected, which is why the send that follows fails with
    // STATUS_INVALID_CONNECTION.
    loaded.transport.refuse(SERVER);
    TcpSocket socket(afd);
    EXPECT_EQ(afd.connect(socket.endpoint, SERVER)->status(), STATUS_CONNECTION_REFUSED);
    EXPECT_EQ(afd.send(socket.endpoint, "lost")->status(), STATUS_INVALID_CONNECTION);
    // Unlike the endpoint inside TcpSocket, this one is not associated with an address object, and
    // its connect is expected to fail for want of a valid connection instead of being refused.
    FileObject* lone = afd.openEndpoint(6);
    EXPECT_EQ(afd.connect(lone, {ipv4(10, 9, 9, 9), 80})->status(), STATUS_INVALID_CONNECTION);
}

TEST(UncontrolledTraffic, AHeldRequestCompletesWhenTheTransportIsTold) {
    LoadedDriver loaded;
    SimAfd& afd = loaded.afd(BROWSER);
    const auto listener = loaded.transport.listen(6, SERVER);
    TcpSocket socket(afd);
    // Only connects are held, so opening and associating other sockets still completes at once.
    // The hold outlasts completeHeld(): the second connect below is held without another call.
    loaded.transport.holdMinor(TDI_CONNECT);
    const AfdRequestPtr connect = afd.connect(socket.endpoint, SERVER);
    // returned is what the call gave back at once, while status() is the final result. A held
    // connect has only the first, and the listener sees no connection yet.
    EXPECT_EQ(connect->returned, STATUS_PENDING);
    EXPECT_FALSE(connect->done());
    EXPECT_EQ(loaded.transport.heldCount(), 1u);
    EXPECT_TRUE(listener->connections.empty());
    // Without an argument the transport carries out the held connect, so the listener gains its
    // connection at this point and not earlier.
    loaded.transport.completeHeld();
    ASSERT_TRUE(connect->done());
    EXPECT_EQ(connect->status(), STATUS_SUCCESS);
    EXPECT_EQ(listener->connections.size(), 1u);
    // Told to fail, the transport does nothing else.
    TcpSocket other(afd);
    const AfdRequestPtr failed = afd.connect(other.endpoint, SERVER);
    loaded.transport.completeHeld(STATUS_CANCELLED);
    EXPECT_EQ(failed->status(), STATUS_CANCELLED);
    EXPECT_EQ(listener->connections.size(), 1u);
}

TEST(UncontrolledTraffic, DatagramsGoOutWithTheirSourceAndComeInWithTheirSender) {
    LoadedDriver loaded;
    SimAfd& afd = loaded.afd(BROWSER);
    const auto resolver = loaded.transport.listen(17, {ipv4(10, 0, 0, 53), 53});
    // A fixed port is used here because the inbound datagrams below have to be addressed to it.
    FileObject* address = afd.openAddress(17, {LOCAL.address, 5353});
    const AfdRequestPtr sent = afd.sendDatagram(address, {ipv4(10, 0, 0, 53), 53}, bytesOf("query"));
    EXPECT_EQ(sent->status(), STATUS_SUCCESS);
    EXPECT_EQ(sent->information(), 5u);
    ASSERT_EQ(resolver->datagrams.size(), 1u);
    EXPECT_EQ(resolver->datagrams[0].from, (IpEndpoint{LOCAL.address, 5353}));
    EXPECT_EQ(resolver->datagrams[0].bytes, bytesOf("query"));

    // A posted receive is given the sender; without one, or a handler, the datagram is refused.
    const IpEndpoint sender{ipv4(10, 0, 0, 53), 53};
    // This must run before a receive is posted: with one waiting, the "x" would complete it and
    // the later "answer" would find no taker.
    EXPECT_EQ(loaded.transport.inboundDatagram(17, {LOCAL.address, 5353}, sender, bytesOf("x")).status,
              STATUS_DATA_NOT_ACCEPTED);
    // The buffer has room for 64 bytes but the datagram has 6, so output() must be cut to what
    // arrived.
    const AfdRequestPtr posted = afd.receiveDatagram(address, 64);
    EXPECT_FALSE(posted->done());
    const fixture::InboundResult result =
        loaded.transport.inboundDatagram(17, {LOCAL.address, 5353}, sender, bytesOf("answer"));
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    ASSERT_TRUE(posted->done());
    EXPECT_EQ(posted->output(), bytesOf("answer"));
    EXPECT_EQ(posted->source(), sender);

    // A registered handler, plain or chained, is shown the sender and the bytes.
    for (const LONG type : {TDI_EVENT_RECEIVE_DATAGRAM, TDI_EVENT_CHAINED_RECEIVE_DATAGRAM}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(afd.setEventHandler(address, type)->status(), STATUS_SUCCESS);
        // The posted receive was completed above, so the handler is the only possible taker, and
        // handlerCalled confirms that route.
        const fixture::InboundResult shown =
            loaded.transport.inboundDatagram(17, {LOCAL.address, 5353}, sender, bytesOf("event"), type);
        EXPECT_TRUE(shown.handlerCalled);
        EXPECT_EQ(shown.status, STATUS_SUCCESS);
        ASSERT_FALSE(afd.datagramsShown().empty());
        // The list keeps growing over both passes of the loop, so the newest entry is the one to
        // check.
        EXPECT_EQ(afd.datagramsShown().back().source, sender);
        EXPECT_EQ(afd.datagramsShown().back().bytes, bytesOf("event"));
    }
}

TEST(UncontrolledTraffic, AnInboundConnectIsAcceptedOnTheEndpointTheApplicationChose) {
    LoadedDriver loaded;
    SimAfd& afd = loaded.afd(BROWSER);
    const IpEndpoint service{LOCAL.address, 8080};
    const IpEndpoint peer{ipv4(10, 5, 5, 5), 41000};
    FileObject* listening = afd.openAddress(6, service);
    FileObject* endpoint = afd.openEndpoint(6);
    EXPECT_EQ(afd.associate(endpoint, listening)->status(), STATUS_SUCCESS);
    EXPECT_EQ(loaded.transport.inboundConnect(service, peer).status, STATUS_CONNECTION_REFUSED); // no handler
    ASSERT_EQ(afd.setEventHandler(listening, TDI_EVENT_CONNECT)->status(), STATUS_SUCCESS);
    EXPECT_EQ(loaded.transport.inboundConnect(service, peer).status,
              STATUS_CONNECTION_REFUSED); // none chosen
    // Names the endpoint for one coming connect. Before this the handler runs but has nothing to
    // accept with, and the peer is refused.
    afd.acceptNext(listening, endpoint);
    const fixture::InboundResult accepted = loaded.transport.inboundConnect(service, peer);
    // In TDI this status is how a connect handler accepts: it hands back an accept request along
    // with it, so it is not an error here.
    EXPECT_EQ(accepted.status, STATUS_MORE_PROCESSING_REQUIRED);
    EXPECT_EQ(accepted.accepted, endpoint);
    // Three connects came in but only two were shown, because the first arrived before a handler
    // was registered. Index 1 is therefore the accepted one.
    ASSERT_EQ(afd.connectsShown().size(), 2u);
    EXPECT_EQ(afd.connectsShown()[1].remote, peer);
    EXPECT_EQ(afd.requests().back()->status(), STATUS_SUCCESS); // the accept request
    ASSERT_NE(loaded.transport.connectionOf(endpoint), nullptr);
    EXPECT_TRUE(loaded.transport.connectionOf(endpoint)->inbound);

    // Segments reach the receive handler of each kind, or a posted receive.
    for (const LONG type : {TDI_EVENT_RECEIVE, TDI_EVENT_CHAINED_RECEIVE}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(afd.setEventHandler(listening, type)->status(), STATUS_SUCCESS);
        const fixture::InboundResult segment =
            loaded.transport.inboundSegment(endpoint, bytesOf("hello"), type);
        EXPECT_EQ(segment.status, STATUS_SUCCESS);
        EXPECT_EQ(segment.bytesTaken, 5u);
        ASSERT_FALSE(afd.segmentsShown().empty());
        // Receive handlers are registered on the address object, so the context is what tells the
        // application which of its endpoints a segment belongs to.
        EXPECT_EQ(afd.segmentsShown().back().context, afd.contextOf(endpoint));
        EXPECT_EQ(afd.segmentsShown().back().bytes, bytesOf("hello"));
    }
    // Passing false removes the plain receive handler. Left in place, it could take the next
    // segment before the posted receive does.
    ASSERT_EQ(afd.setEventHandler(listening, TDI_EVENT_RECEIVE, false)->status(), STATUS_SUCCESS);
    // A three-byte receive meets a six-byte segment: only "abc" is taken, and the transport is
    // told 3, not 6.
    const AfdRequestPtr posted = afd.receive(endpoint, 3);
    EXPECT_EQ(loaded.transport.inboundSegment(endpoint, bytesOf("abcdef")).bytesTaken, 3u);
    EXPECT_EQ(posted->output(), bytesOf("abc"));
    EXPECT_EQ(afd.send(endpoint, "reply")->information(), 5u);
    EXPECT_EQ(loaded.transport.connectionOf(endpoint)->bytes, bytesOf("reply"));
}

TEST(UncontrolledTraffic, RequestsArriveInTheApplicationsProcessAndOutstandingOnesEndAtUnload) {
    LoadedDriver loaded;
    SimAfd& afd = loaded.afd(BROWSER);
    FileObject* address = afd.openAddress(17, LOCAL);
    // No datagram is sent to this address, so the receive is still outstanding when the driver
    // unloads.
    const AfdRequestPtr posted = afd.receiveDatagram(address, 16);
    for (const fixture::SeenRequest& seen : loaded.transport.requests())
        EXPECT_EQ(seen.processId, BROWSER);
    EXPECT_FALSE(posted->done());
    // Unload has to finish the outstanding receive itself; by the time it returns, the request is
    // done with STATUS_CANCELLED.
    EXPECT_EQ(loaded.unload(), 0u);
    ASSERT_TRUE(posted->done());
    EXPECT_EQ(posted->status(), STATUS_CANCELLED);
}

} // namespace
} // namespace zoclient::test
