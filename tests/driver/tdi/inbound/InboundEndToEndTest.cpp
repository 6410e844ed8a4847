// test-label: unit
// Inbound traffic through the loaded driver, from the simulated transport's events and the socket
// layer's requests to what the application is shown, with a controller answering through the
// control device.
#include "driver/common/AddressMapping.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/object/KObject.h"
#include "driver/kshim/tdi/TdiEvents.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/inbound/EventConnect.h"
#include "driver/tdi/tables/AddressPairTable.h"
#include "driver/tdi/tables/ObjectTable.h"
#include "fixtures/driver/control/SimController.h"
#include "fixtures/driver/tdi/LoadedDriver.h"

#include "../support/InboundRules.h"

#include <gtest/gtest.h>

namespace zoclient::test {
namespace {

using namespace kshim;
using namespace fixture;

// Plays a service's inbound traffic through every layer: SimAfd issues the application's requests,
// the simulated transport raises events, and SimController answers over the control device.
// ServiceSocket prepares the address object and, for TCP, an endpoint, and makes sure the driver's
// tables know them. A held registration is then answered, after which tests send connects,
// segments or datagrams and compare what the transport is told with what the application is shown.
// Table entries are shared with the driver, so tests look them up and change them only under the
// global lock.
constexpr HANDLE SERVICE_PID = 8181;
constexpr IpEndpoint SERVICE{ipv4(192, 168, 7, 20), 8080};

std::vector<uint8_t> textBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The controller is woken, fetches the newest held request and answers it; the request it got.
std::optional<PolicyInfo> answerNext(SimController& controller, uint32_t decision,
                                     const std::vector<IPRangeRule>& rules) {
    EXPECT_TRUE(controller.waitForRequest());
    const std::optional<PolicyInfo> asked = controller.nextRequest();
    // With nothing to fetch there is no request id to answer, so the empty result goes back for
    // the caller to check.
    if (!asked)
        return asked;
    PolicyInfo answer;
    // The id ties the answer to the held request; the address fields keep their defaults, so no
    // replacement local address is given.
    answer.requestId = asked->requestId;
    answer.decision = decision;
    EXPECT_EQ(controller.answer(answer, rules), 0u);
    return asked;
}

// The controller's mapping (added with `code`) of its tunnel's socket to the original peer.
uint32_t addMapping(SimController& controller, uint32_t code, IpEndpoint tunnel, IpEndpoint original) {
    AddressMapping mapping;
    // The key is the peer as the transport sees it, since that is what the driver has in hand when
    // an event arrives.
    mapping.key = {tunnel.address, tunnel.port};
    mapping.originalPeer = {original.address, original.port};
    std::vector<uint8_t> record(AddressMapping::SIZE);
    mapping.write(record.data());
    // The code selects which kind of mapping is added. The tests below use one that serves a
    // single TCP connection and one that keeps serving datagrams. Zero means the driver took the
    // record.
    return controller.control(code, record, 0);
}

// A service's TCP socket: an address object bound to SERVICE and an endpoint associated with it,
// recorded in the driver's tables as its create and associate handlers record them.
struct ServiceSocket {
    // Only protocol 6 gets an endpoint; for UDP it stays null and the address object does all the
    // work. The address is recorded before the endpoint, because the endpoint's entry refers to
    // it.
    ServiceSocket(LoadedDriver& loaded, SimAfd& afd, uint8_t protocol = 6, IpEndpoint at = SERVICE)
        : loaded(loaded), afd(afd), address(afd.openAddress(protocol, at)),
          endpoint(protocol == 6 ? afd.openEndpoint(6) : nullptr) {
        EXPECT_NE(address, nullptr);
        record(address, FILEOBJ_LOCALADDR, protocol, nullptr);
        if (endpoint != nullptr) {
            EXPECT_EQ(afd.associate(endpoint, address)->status(), STATUS_SUCCESS);
            record(endpoint, FILEOBJ_ENDPOINT, protocol, afd.contextOf(endpoint));
        }
    }

    // Only what the create and associate handlers have not recorded already.
    void record(FileObject* file, uint8_t type, uint8_t protocol, CONNECTION_CONTEXT context) {
        DriverGlobals* g = loaded.globals();
        // The lock covers the lookup, the insertion and the edits as one step. The checks inside
        // use EXPECT, because an ASSERT would return early with the lock still held.
        acquire_global_lock(g);
        if (ot_find_fileobj(g, file) == nullptr) {
            // Picks the filter device for the entry: 6 selects TCP, 17 selects UDP and anything
            // else falls to raw IP.
            const int filter = protocol == 6 ? FILTER_TCP : protocol == 17 ? FILTER_UDP : FILTER_RAW_IP;
            EXPECT_EQ(
                ot_add_fileobj(g, g->filter_devices[filter], file, type, protocol, context, afd.processId),
                STATUS_SUCCESS);
        }
        // Looked up again because the entry may have been added just above.
        ObjectTableEntry* entry = ot_find_fileobj(g, file);
        const IpEndpoint bound = loaded.transport.boundAddress(file);
        // The shown and wire addresses start out equal. The port is read back from the transport,
        // as the one asked for may have been 0.
        entry->local_shown = entry->local_wire = {bound.address, bound.port};
        // An entry that already has its address object is left alone; doing this twice would take
        // a second reference and add the pair again.
        if (type == FILEOBJ_ENDPOINT && entry->address_object == nullptr) {
            // The entry is about to keep this pointer, so it takes a reference of its own to keep
            // the address object alive.
            ObReferenceObject(address);
            entry->address_object = address;
            // The pair of address object and connection context leads back to the endpoint's file
            // object. An accepting application names its endpoint only by context, so the driver
            // needs this to find the entry.
            EXPECT_EQ(pt_add(g, address, context, file), STATUS_SUCCESS);
        }
        release_global_lock(g);
    }

    // The registration is held: the controller is woken, fetches it and answers.
    AfdRequestPtr registerAnswered(LONG type, SimController& controller, uint32_t decision,
                                   const std::vector<IPRangeRule>& rules = {}) {
        // Goes down as an ordinary request but must come back pending, since an active controller
        // has to be asked first. After the answer the registration is already done, so callers can
        // read its status at once.
        const AfdRequestPtr registration = afd.setEventHandler(address, type);
        EXPECT_EQ(registration->returned, STATUS_PENDING);
        const std::optional<PolicyInfo> asked = answerNext(controller, decision, rules);
        EXPECT_TRUE(asked.has_value());
        if (asked) {
            // The question must describe incoming traffic and name the service's process, not
            // whichever process happens to answer it.
            EXPECT_EQ(asked->direction, POLICY_DIRECTION_INCOMING);
            EXPECT_EQ(asked->processId, afd.processId);
        }
        EXPECT_TRUE(registration->done());
        return registration;
    }

    // Both are references, so the loaded driver has to be declared before the socket in each test
    // and outlive it.
    LoadedDriver& loaded;
    SimAfd& afd;
    FileObject* address;
    FileObject* endpoint;
};

TEST(InboundEndToEnd, RejectedServerRefusesEveryConnectionWhileItsHandlerStays) {
    LoadedDriver loaded;
    SimController controller;
    ASSERT_EQ(controller.activate(), 0u);
    ServiceSocket socket(loaded, loaded.afd(SERVICE_PID));
    EXPECT_EQ(socket.registerAnswered(TDI_EVENT_CONNECT, controller, POLICY_DECISION_REJECT)->status(),
              STATUS_SUCCESS);
    // The transport holds the driver's own function, so every connect below passes through it
    // before the application could see it.
    EXPECT_EQ(loaded.transport.eventHandler(socket.address, TDI_EVENT_CONNECT),
              reinterpret_cast<void*>(tdi_event_connect));
    for (const uint32_t peer : {ipv4(10, 0, 0, 6), ipv4(172, 16, 0, 1), ipv4(127, 0, 0, 1)}) {
        // The application stands ready to accept each time, so a refusal can only come from the
        // driver's decision.
        socket.afd.acceptNext(socket.address, socket.endpoint);
        const InboundResult result = loaded.transport.inboundConnect(SERVICE, {peer, 40000});
        EXPECT_EQ(result.status, static_cast<NTSTATUS>(0xC0000236));
        EXPECT_EQ(result.accepted, nullptr);
    }
    EXPECT_TRUE(socket.afd.connectsShown().empty());
    EXPECT_NE(loaded.transport.eventHandler(socket.address, TDI_EVENT_CONNECT), nullptr);
}

TEST(InboundEndToEnd, AnswersRulesRefuseOnePeerAndAcceptTheNext) {
    LoadedDriver loaded;
    SimController controller;
    ASSERT_EQ(controller.activate(), 0u);
    ServiceSocket socket(loaded, loaded.afd(SERVICE_PID));
    socket.registerAnswered(TDI_EVENT_CONNECT, controller, POLICY_DECISION_ACCEPT, groupedRules());
    socket.afd.acceptNext(socket.address, socket.endpoint);
    EXPECT_EQ(loaded.transport.inboundConnect(SERVICE, {ipv4(10, 0, 0, 5), 40000}).status,
              STATUS_CONNECTION_REFUSED);
    const InboundResult accepted = loaded.transport.inboundConnect(SERVICE, {ipv4(10, 0, 0, 6), 40001});
    EXPECT_EQ(accepted.status, STATUS_MORE_PROCESSING_REQUIRED);
    EXPECT_EQ(accepted.accepted, socket.endpoint);
    ASSERT_EQ(socket.afd.connectsShown().size(), 1u);
    EXPECT_EQ(socket.afd.connectsShown()[0].remote, (IpEndpoint{ipv4(10, 0, 0, 6), 40001}));
    // The accepted connection's data reaches the service.
    ASSERT_EQ(socket.afd.setEventHandler(socket.address, TDI_EVENT_RECEIVE)->status(), STATUS_SUCCESS);
    // Registered after the accept, the receive handler still gets the connection's data, because
    // it belongs to the address object and not to one connection.
    EXPECT_EQ(loaded.transport.inboundSegment(socket.endpoint, textBytes("hello")).status, STATUS_SUCCESS);
    ASSERT_EQ(socket.afd.segmentsShown().size(), 1u);
    EXPECT_EQ(socket.afd.segmentsShown()[0].bytes, textBytes("hello"));
}

TEST(InboundEndToEnd, TunnelsConnectionShowsTheOriginalPeerOnce) {
    LoadedDriver loaded;
    SimController controller;
    ASSERT_EQ(controller.activate(), 0u);
    ServiceSocket socket(loaded, loaded.afd(SERVICE_PID));
    socket.registerAnswered(TDI_EVENT_CONNECT, controller, POLICY_DECISION_ACCEPT);
    // The loopback socket from which the mapped connection will seem to come.
    const IpEndpoint tunnel{ipv4(127, 0, 0, 1), 50000};
    ASSERT_EQ(addMapping(controller, IOCTL_CMD_ADD_LOCAL_TO_ORG_ADDRESS, tunnel, {ipv4(10, 9, 8, 7), 4444}),
              0u);
    socket.afd.acceptNext(socket.address, socket.endpoint);
    EXPECT_EQ(loaded.transport.inboundConnect(SERVICE, tunnel).status, STATUS_MORE_PROCESSING_REQUIRED);
    // The first endpoint is now connected, so accepting again takes another one on the same
    // address object.
    FileObject* second = socket.afd.openEndpoint(6);
    ASSERT_EQ(socket.afd.associate(second, socket.address)->status(), STATUS_SUCCESS);
    // Must happen before the second connect, so that the driver can turn the context the
    // application returns into this endpoint's entry.
    socket.record(second, FILEOBJ_ENDPOINT, 6, socket.afd.contextOf(second));
    socket.afd.acceptNext(socket.address, second);
    EXPECT_EQ(loaded.transport.inboundConnect(SERVICE, tunnel).status, STATUS_MORE_PROCESSING_REQUIRED);
    ASSERT_EQ(socket.afd.connectsShown().size(), 2u);
    EXPECT_EQ(socket.afd.connectsShown()[0].remote, (IpEndpoint{ipv4(10, 9, 8, 7), 4444}));
    EXPECT_EQ(socket.afd.connectsShown()[1].remote, tunnel);
}

TEST(InboundEndToEnd, TunnelsDatagramsShowTheOriginalSenderAndTheMappingStays) {
    LoadedDriver loaded;
    SimController controller;
    ASSERT_EQ(controller.activate(), 0u);
    ServiceSocket socket(loaded, loaded.afd(SERVICE_PID), 17, {SERVICE.address, 53});
    // With a UDP socket it is the datagram handler's registration that is held and asked about;
    // the rules in the answer then apply to each sender.
    socket.registerAnswered(TDI_EVENT_RECEIVE_DATAGRAM, controller, POLICY_DECISION_ACCEPT, groupedRules());
    ASSERT_EQ(addMapping(controller, IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS, {ipv4(127, 0, 0, 1), 40000},
                         {ipv4(8, 8, 4, 4), 53}),
              0u);
    const IpEndpoint local{SERVICE.address, 53};
    // Sent twice because a datagram mapping, unlike the one for a TCP connection, must survive its
    // first use.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(
            loaded.transport.inboundDatagram(17, local, {ipv4(127, 0, 0, 1), 40000}, textBytes("a")).status,
            STATUS_SUCCESS);
    EXPECT_EQ(loaded.transport.inboundDatagram(17, local, {ipv4(10, 0, 0, 5), 53}, textBytes("b")).status,
              STATUS_DATA_NOT_ACCEPTED);
    EXPECT_EQ(loaded.transport.inboundDatagram(17, local, {ipv4(10, 0, 0, 6), 53}, textBytes("c")).status,
              STATUS_SUCCESS);
    const std::vector<ShownDatagram> shown = socket.afd.datagramsShown();
    // Four datagrams were sent and three shown: the two mapped ones, then "c". The refused "b"
    // left no trace.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].source, (IpEndpoint{ipv4(8, 8, 4, 4), 53}));
    EXPECT_EQ(shown[1].source, (IpEndpoint{ipv4(8, 8, 4, 4), 53}));
    EXPECT_EQ(shown[2].source, (IpEndpoint{ipv4(10, 0, 0, 6), 53}));
    EXPECT_EQ(shown[2].bytes, textBytes("c"));
}

TEST(InboundEndToEnd, AnEventTheTransportIndicatesWhileTakingACleanupStillReachesTheApplication) {
    LoadedDriver loaded;
    ServiceSocket socket(loaded, loaded.afd(SERVICE_PID), 17, {SERVICE.address, 53});
    ASSERT_EQ(socket.afd.setEventHandler(socket.address, TDI_EVENT_RECEIVE_DATAGRAM)->status(),
              STATUS_SUCCESS);
    // A starting value the delivery would not leave behind: if the hook did not run, the check for
    // success below would fail.
    NTSTATUS late = STATUS_PENDING;
    // Runs while the transport is being given a cleanup, before the object is gone from its side.
    // The driver must keep the entry and its handler slot usable until then, or this datagram
    // would be lost.
    loaded.transport.beforeCleanup = [&](FileObject* file) {
        if (file == socket.address)
            late = loaded.transport
                       .inboundDatagram(17, {SERVICE.address, 53}, {ipv4(10, 0, 0, 6), 53}, textBytes("late"))
                       .status;
    };
    socket.afd.close(socket.address);
    EXPECT_EQ(late, STATUS_SUCCESS);
    ASSERT_EQ(socket.afd.datagramsShown().size(), 1u);
    EXPECT_EQ(socket.afd.datagramsShown()[0].bytes, textBytes("late"));
    acquire_global_lock(loaded.globals());
    // Once the close has returned the entry must be gone: keeping it for the late event must not
    // mean keeping it for good.
    EXPECT_EQ(ot_find_fileobj(loaded.globals(), socket.address), nullptr);
    release_global_lock(loaded.globals());
}

TEST(InboundEndToEnd, RefusedPostedReceivesFailWithTheirStatuses) {
    LoadedDriver loaded;
    SimController controller;
    ASSERT_EQ(controller.activate(), 0u);
    ServiceSocket socket(loaded, loaded.afd(SERVICE_PID));
    DriverGlobals* g = loaded.globals();
    acquire_global_lock(g);
    ObjectTableEntry* connection = ot_find_fileobj(g, socket.endpoint);
    connection->direction_ = PROTOCOL_DIRECTION_INCOMING;
    connection->remote_shown = {ipv4(10, 0, 0, 5), 40000};
    set_entry_rules(connection, groupedRules().data(), groupedRules().size(), sizeof(IPRangeRule));
    release_global_lock(g);
    // The peer is already known, so the receive fails when it is posted and no segment has to
    // arrive first.
    EXPECT_EQ(socket.afd.receive(socket.endpoint, 16)->status(), static_cast<NTSTATUS>(0xC0000140));

    // A datagram receive whose answer's rules refuse its sender.
    ServiceSocket receiver(loaded, loaded.afd(SERVICE_PID), 17, {SERVICE.address, 5353});
    // A datagram receive has no sender yet when posted, so it passes through two waits: first for
    // the controller's answer, then for a datagram whose sender the rules can judge.
    const AfdRequestPtr posted = receiver.afd.receiveDatagram(receiver.address, 64);
    EXPECT_EQ(posted->returned, STATUS_PENDING);
    const std::optional<PolicyInfo> asked = answerNext(controller, POLICY_DECISION_ACCEPT, groupedRules());
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->protocol, POLICY_PROTOCOL_UDP);
    // The answer accepted the receive itself, so it goes on waiting instead of completing.
    EXPECT_FALSE(posted->done());
    loaded.transport.inboundDatagram(17, {SERVICE.address, 5353}, {ipv4(10, 0, 0, 5), 53}, textBytes("no"));
    ASSERT_TRUE(posted->done());
    EXPECT_EQ(posted->status(), static_cast<NTSTATUS>(0xC0000141));
}

TEST(InboundEndToEnd, UnloadHandsTheApplicationsHandlersBackToTheTransport) {
    LoadedDriver loaded;
    ServiceSocket socket(loaded, loaded.afd(SERVICE_PID));
    // No controller is active, so the registration completes at once, yet the driver's wrapper is
    // still put in place.
    ASSERT_EQ(socket.afd.setEventHandler(socket.address, TDI_EVENT_CONNECT)->status(), STATUS_SUCCESS);
    EXPECT_EQ(loaded.transport.eventHandler(socket.address, TDI_EVENT_CONNECT),
              reinterpret_cast<void*>(tdi_event_connect));
    EXPECT_EQ(loaded.unload(), 0u);
    void* restored = loaded.transport.eventHandler(socket.address, TDI_EVENT_CONNECT);
    // Two checks are needed: the handler must not have been dropped, and it must no longer be the
    // driver's function, which could not be called after unload.
    EXPECT_NE(restored, nullptr);
    EXPECT_NE(restored, reinterpret_cast<void*>(tdi_event_connect));
    socket.afd.acceptNext(socket.address, socket.endpoint);
    // A real connect proves more than comparing pointers: the application's handler runs with a
    // context it understands and accepts on the endpoint chosen above, with the driver out of the
    // path.
    const InboundResult direct = loaded.transport.inboundConnect(SERVICE, {ipv4(10, 0, 0, 5), 1});
    EXPECT_EQ(direct.status, STATUS_MORE_PROCESSING_REQUIRED);
    EXPECT_EQ(socket.afd.connectsShown().size(), 1u);
}

} // namespace
} // namespace zoclient::test
