// test-label: unit
#include "../support/InboundClient.h"
#include "../support/InboundDriver.h"
#include "../support/InboundRules.h"
#include "driver/common/AddressMapping.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/tdi/TdiEvents.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/lists/ObjectList.h"

#include <gtest/gtest.h>

namespace zoclient::test {
namespace {

using namespace kshim;

// Follows inbound TCP from the moment a server registers its connect handler to the verdict on
// each peer. With a controller active the registration is held, handed out as a PolicyInfo and
// completed by the answer, whose decision and rules then govern the listener. Later connects reach
// the driver's wrapper first, and the client's own handler runs only for peers that are let
// through. Excepted ranges and address mappings can admit a peer that the decision alone would
// refuse. The controller must be activated before the registration, or nothing is held.
constexpr EndpointPair SERVER_LOCAL{0x0A000001, 8080};

// A TCP listener whose connect handler registration the controller answered.
struct AnsweredServer {
    // Runs the steps in the order the driver needs: activate with the exceptions, create the
    // address object, register the handler, then answer the request that registration left held.
    // When the constructor returns, the registration has its answer and tests can send connects
    // straight away.
    explicit AnsweredServer(uint32_t decision, std::vector<IPRangeRule> rules = {},
                            std::vector<ExceptionRange> exceptions = {}) {
        EXPECT_EQ(driver.controller.activate(exceptions), STATUS_SUCCESS);
        address = driver.addressObject(PROTOCOL_TCP, SERVER_LOCAL);
        registration = driver.setEventHandler(address, TDI_EVENT_CONNECT,
                                              InboundClient::handlerFor(TDI_EVENT_CONNECT), &client);
        driver.answer(driver.handOut().requestId, decision, rules);
    }

    InboundDriver driver;
    // Its address is the registered context, so the object has to stay where it is for as long as
    // connects are delivered.
    InboundClient client;
    FileObject* address = nullptr;
    Irp* registration = nullptr;
};

TEST(InboundConnection, ConnectRegistrationIsHeldAndAskedForAsIncoming) {
    InboundDriver driver;
    ASSERT_EQ(driver.controller.activate(), STATUS_SUCCESS);
    FileObject* address = driver.addressObject(PROTOCOL_TCP, SERVER_LOCAL);
    InboundClient client;
    Irp* irp = driver.setEventHandler(address, TDI_EVENT_CONNECT,
                                      InboundClient::handlerFor(TDI_EVENT_CONNECT), &client);
    // Held means that neither the application nor the transport has moved on: the request is
    // incomplete and the transport has not been called at all.
    EXPECT_FALSE(irp->completed);
    EXPECT_EQ(driver.transportCalls, 0);
    EXPECT_TRUE(driver.controller.event->isSet());
    const PolicyInfo asked = driver.handOut();
    EXPECT_EQ(asked.protocol, POLICY_PROTOCOL_TCP);
    EXPECT_EQ(asked.direction, POLICY_DIRECTION_INCOMING);
    // At registration no peer exists yet, so the remote side is zero and only the local side
    // describes the server.
    EXPECT_EQ(asked.remoteAddress, 0u);
    EXPECT_EQ(asked.remotePort, 0u);
    EXPECT_EQ(asked.localAddress, SERVER_LOCAL.address);
    EXPECT_EQ(asked.localPort, SERVER_LOCAL.port);
    EXPECT_EQ(asked.processId, APPLICATION_PID);
    driver.answer(asked.requestId, POLICY_DECISION_ACCEPT, {}, 0x0A630001, 9090);
    EXPECT_TRUE(irp->completed);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_SUCCESS);
    const ObjectTableEntry* entry = driver.entry(address);
    EXPECT_EQ(entry->direction_, PROTOCOL_DIRECTION_INCOMING);
    // The flag is masked out because the field can hold several list flags at once.
    EXPECT_EQ(entry->exists_in_list_ & OTE_ADDED_TO_INCOMING_TCP_LIST, OTE_ADDED_TO_INCOMING_TCP_LIST);
    EXPECT_EQ(entry->local_shown.address, 0x0A630001u);
    EXPECT_EQ(entry->local_shown.port, 9090);
    // The transport calls the driver's wrapper, with the slot, in place of the client.
    const InboundDriver::Registration at = driver.registered(address, TDI_EVENT_CONNECT);
    EXPECT_NE(at.handler, InboundClient::handlerFor(TDI_EVENT_CONNECT));
    EXPECT_EQ(at.context, &entry->event_slots[TDI_EVENT_CONNECT]);
    // The slot keeps the client's own handler and context, which the wrapper needs to pass a call
    // on and unload needs to put them back.
    EXPECT_EQ(entry->event_slots[TDI_EVENT_CONNECT].handler, InboundClient::handlerFor(TDI_EVENT_CONNECT));
    EXPECT_EQ(entry->event_slots[TDI_EVENT_CONNECT].context, &client);
}

TEST(InboundConnection, RejectedServerRefusesEveryConnectionWhileItsHandlerStays) {
    AnsweredServer server(POLICY_DECISION_REJECT);
    // A rejection does not fail the registration. The application believes it is listening, and
    // the refusal is applied to each connect instead.
    EXPECT_EQ(server.registration->IoStatus.Status, STATUS_SUCCESS);
    for (const uint32_t peer : {0x0A000005u, 0xC0A80101u, 0x7F000001u})
        EXPECT_EQ(server.driver.inboundConnect(server.address, ipAddressBytes(peer, 5000)),
                  static_cast<NTSTATUS>(0xC0000236));
    EXPECT_TRUE(server.client.connectPeers.empty());
    const ObjectTableEntry* entry = server.driver.entry(server.address);
    EXPECT_EQ(entry->event_slots[TDI_EVENT_CONNECT].handler, InboundClient::handlerFor(TDI_EVENT_CONNECT));
    // Refused connects must not leave a call counted as running, since a replacement handler waits
    // until that count falls to zero.
    EXPECT_EQ(entry->event_slots[TDI_EVENT_CONNECT].in_use, 0u);
    EXPECT_NE(server.driver.registered(server.address, TDI_EVENT_CONNECT).handler, nullptr);
}

// Each peer is judged alone: a refused peer does not turn the listener against the next one.
TEST(InboundConnection, AnswersRulesJudgeEachPeer) {
    AnsweredServer server(POLICY_DECISION_ACCEPT, groupedRules());
    const struct {
        uint32_t peer;
        bool accepted;
    } peers[] = {{0x0A000005, false},
                 {0x0A000006, true},
                 {0x0A000005, false},
                 {0xC0A80101, false},
                 {0x0A0000FF, true}};
    // Only accepted peers are collected, because a refused one must not reach the client's
    // handler. Here that leaves two of the five.
    std::vector<EndpointPair> expectedShown;
    for (const auto& c : peers) {
        SCOPED_TRACE(c.peer);
        EXPECT_EQ(server.driver.inboundConnect(server.address, ipAddressBytes(c.peer, 1234)),
                  c.accepted ? STATUS_SUCCESS : STATUS_CONNECTION_REFUSED);
        if (c.accepted)
            expectedShown.push_back({c.peer, 1234});
    }
    ASSERT_EQ(server.client.connectPeers.size(), expectedShown.size());
    for (size_t i = 0; i < expectedShown.size(); ++i)
        EXPECT_EQ(server.client.connectPeers[i].address, expectedShown[i].address);
    // The refusals came from the rules, so the listener's own decision must still read as
    // accepted.
    EXPECT_EQ(server.driver.entry(server.address)->decision, DECISION_ACCEPT);
}

TEST(InboundConnection, ExceptedPeerIsAcceptedEvenByARejectedServer) {
    // Ranges covering 127.0.0.1 and the peer.
    AnsweredServer server(POLICY_DECISION_REJECT, {}, {{0x7F000001, 0x7F000001}, {0x0A000000, 0x0A0000FF}});
    EXPECT_EQ(server.driver.inboundConnect(server.address, ipAddressBytes(0x0A000007, 1)), STATUS_SUCCESS);
    EXPECT_EQ(server.driver.inboundConnect(server.address, ipAddressBytes(0x0B000007, 1)),
              STATUS_CONNECTION_REFUSED);
}

TEST(InboundConnection, WithoutAControllerNothingIsHeldAndEveryPeerIsAccepted) {
    InboundDriver driver;
    FileObject* address = driver.addressObject(PROTOCOL_TCP, SERVER_LOCAL);
    InboundClient client;
    Irp* irp = driver.setEventHandler(address, TDI_EVENT_CONNECT,
                                      InboundClient::handlerFor(TDI_EVENT_CONNECT), &client);
    EXPECT_TRUE(irp->completed);
    EXPECT_EQ(driver.entry(address)->decision, DECISION_ACCEPT);
    // The entry counts as already decided, so later connects are accepted without a question to
    // anyone.
    EXPECT_EQ(driver.entry(address)->checked_decision_, 1);
    std::vector<uint8_t> notIp = ipAddressBytes(0x0A000005, 1);
    // Changes the address type so that the peer can no longer be read as an IP address. Without a
    // controller it is still let through, whereas an active controller makes the same bytes a
    // refusal.
    notIp[6] = 23;
    EXPECT_EQ(driver.inboundConnect(address, ipAddressBytes(0x0A000005, 1)), STATUS_SUCCESS);
    EXPECT_EQ(driver.inboundConnect(address, notIp), STATUS_SUCCESS);
    EXPECT_EQ(client.connectPeers.size(), 2u);
}

// Each case damages one part of a valid transport address: the total length, the type at byte 6,
// the address length at byte 4 or the address count at byte 0. Under control a peer that cannot be
// read cannot be judged, so it is refused even though the listener was accepted.
TEST(InboundConnection, PeerAddressThatIsNotAReadableIpAddressIsRefusedUnderControl) {
    AnsweredServer server(POLICY_DECISION_ACCEPT);
    std::vector<std::vector<uint8_t>> malformed;
    std::vector<uint8_t> good = ipAddressBytes(0x0A000006, 80);
    // A full IP transport address takes 22 bytes in TDI, so 21 is one short.
    malformed.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 21)); // short
    malformed.push_back(good);
    malformed.back()[6] = 23; // another address type
    malformed.push_back(good);
    malformed.back()[4] = 4; // too short an address
    malformed.push_back(good);
    malformed.back()[0] = 0; // no address at all
    for (const std::vector<uint8_t>& remote : malformed)
        EXPECT_EQ(server.driver.inboundConnect(server.address, remote), STATUS_CONNECTION_REFUSED);
    EXPECT_TRUE(server.client.connectPeers.empty());
    // The undamaged address is accepted by the same listener, which shows that the damage caused
    // the refusals above.
    EXPECT_EQ(server.driver.inboundConnect(server.address, good), STATUS_SUCCESS);
}

TEST(InboundConnection, LocalToOriginalMappingShowsTheOriginalPeerToOneConnection) {
    AnsweredServer server(POLICY_DECISION_ACCEPT);
    InboundDriver& driver = server.driver;
    AddressMapping mapping;
    mapping.key = {0x7F000001, 50000};
    mapping.originalPeer = {0x0A090807, 4444};
    std::vector<uint8_t> record(AddressMapping::SIZE);
    mapping.write(record.data());
    ASSERT_EQ(driver.controller.request(IOCTL_CMD_ADD_LOCAL_TO_ORG_ADDRESS, record, 0).status,
              STATUS_SUCCESS);
    int acceptContext = 0;
    // The address of acceptContext serves as the endpoint's connection context. The client hands
    // back the same pointer when it accepts, which lets the driver tell which endpoint took the
    // connection; the integer's value plays no part.
    FileObject* endpoint = driver.endpoint(server.address, &acceptContext);
    server.client.connectResult = STATUS_MORE_PROCESSING_REQUIRED;
    server.client.acceptContext = &acceptContext;
    CONNECTION_CONTEXT context = nullptr;
    EXPECT_EQ(driver.inboundConnect(server.address, ipAddressBytes(0x7F000001, 50000), &context),
              STATUS_MORE_PROCESSING_REQUIRED);
    ASSERT_EQ(server.client.connectPeers.size(), 1u);
    EXPECT_EQ(server.client.connectPeers[0].address, 0x0A090807u);
    EXPECT_EQ(server.client.connectPeers[0].port, 4444);
    const ObjectTableEntry* accepted = driver.entry(endpoint);
    // The shown side carries the original peer for the application, while the wire side keeps the
    // socket the transport really talks to. Mixing them up would either expose the tunnel or
    // misdirect traffic.
    EXPECT_EQ(accepted->remote_shown.address, 0x0A090807u);
    EXPECT_EQ(accepted->remote_shown.port, 4444);
    EXPECT_EQ(accepted->remote_wire.address, 0x7F000001u);
    EXPECT_EQ(accepted->remote_wire.port, 50000);
    EXPECT_EQ(accepted->local_shown.address, SERVER_LOCAL.address);
    EXPECT_EQ(accepted->direction_, PROTOCOL_DIRECTION_INCOMING);
    EXPECT_EQ(accepted->decision, DECISION_ACCEPT);
    EXPECT_EQ(accepted->checked_decision_, 1);
    // Compared whole, not masked: the accepted endpoint must be in the incoming TCP list and in no
    // other.
    EXPECT_EQ(accepted->exists_in_list_, OTE_ADDED_TO_INCOMING_TCP_LIST);
    EXPECT_EQ(driver.loaded.globals->local_to_org_list->count, 0u);
    // Used up: the next connection from that socket shows the socket itself.
    server.client.connectResult = STATUS_SUCCESS;
    // The client now answers with plain success, so this connect needs no second endpoint.
    EXPECT_EQ(driver.inboundConnect(server.address, ipAddressBytes(0x7F000001, 50000)), STATUS_SUCCESS);
    ASSERT_EQ(server.client.connectPeers.size(), 2u);
    EXPECT_EQ(server.client.connectPeers[1].address, 0x7F000001u);
}

// A mapping accepts its one connection even on a listener the controller rejected.
TEST(InboundConnection, MappedConnectionIsAcceptedOnARejectedServer) {
    AnsweredServer server(POLICY_DECISION_REJECT);
    AddressMapping mapping;
    mapping.key = {0x7F000001, 50001};
    mapping.originalPeer = {0x0A090807, 4445};
    std::vector<uint8_t> record(AddressMapping::SIZE);
    mapping.write(record.data());
    server.driver.controller.request(IOCTL_CMD_ADD_LOCAL_TO_ORG_ADDRESS, record, 0);
    EXPECT_EQ(server.driver.inboundConnect(server.address, ipAddressBytes(0x7F000001, 50001)),
              STATUS_SUCCESS);
    // The first connect used the mapping up, so the same socket now meets the listener's
    // rejection.
    EXPECT_EQ(server.driver.inboundConnect(server.address, ipAddressBytes(0x7F000001, 50001)),
              STATUS_CONNECTION_REFUSED);
}

TEST(InboundConnection, UnloadGivesTheTransportTheClientsOwnHandlers) {
    AnsweredServer server(POLICY_DECISION_ACCEPT);
    InboundClient datagrams;
    FileObject* receiver = server.driver.addressObject(PROTOCOL_UDP, {0, 53});
    // The datagram object gets two handlers, because unload must give back every slot of an object
    // and not just the one the controller was asked about.
    server.driver.setEventHandler(receiver, TDI_EVENT_ERROR, InboundClient::handlerFor(TDI_EVENT_ERROR),
                                  &datagrams);
    server.driver.setEventHandler(receiver, TDI_EVENT_RECEIVE_DATAGRAM,
                                  InboundClient::handlerFor(TDI_EVENT_RECEIVE_DATAGRAM), &datagrams);
    server.driver.answer(server.driver.handOut().requestId, POLICY_DECISION_ACCEPT);
    // Confirms that the wrapper is in place beforehand; otherwise the equality checks after unload
    // could pass with nothing restored.
    EXPECT_NE(server.driver.registered(receiver, TDI_EVENT_RECEIVE_DATAGRAM).handler,
              InboundClient::handlerFor(TDI_EVENT_RECEIVE_DATAGRAM));
    server.driver.unload();
    const struct {
        FileObject* file;
        LONG type;
        void* context;
    } expected[] = {{server.address, TDI_EVENT_CONNECT, &server.client},
                    {receiver, TDI_EVENT_ERROR, &datagrams},
                    {receiver, TDI_EVENT_RECEIVE_DATAGRAM, &datagrams}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.type);
        const InboundDriver::Registration at = server.driver.registered(e.file, e.type);
        EXPECT_EQ(at.handler, InboundClient::handlerFor(e.type));
        // The context has to be restored together with the handler. A client handler called with
        // the driver's slot as its context would take it for its own object.
        EXPECT_EQ(at.context, e.context);
    }
}

} // namespace
} // namespace zoclient::test
