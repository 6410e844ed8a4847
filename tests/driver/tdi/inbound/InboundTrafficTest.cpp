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
#include "driver/tdi/tables/ObjectTable.h"

#include <gtest/gtest.h>

namespace zoclient::test {
namespace {

using namespace kshim;

// Checks which inbound TCP segments and UDP datagrams get past the driver to a client's event
// handler, and which sender the handler is shown. The TCP tests write direction, decision and
// rules straight into the driver's table entries and then indicate a segment. The UDP tests go
// through the real exchange: AnsweredReceiver registers a handler, takes the held request as the
// controller would, and answers it with rules. Results are read on both sides, as the status the
// transport gets back and as what InboundClient recorded.
struct SegmentCase {
    const char* what;
    // Goes into the address object's entry, not the connection's.
    uint8_t addressDirection;
    uint8_t decision;
    // With 0 the connection is still unjudged and the segment itself brings on the judgement; with
    // 1 the stored decision already stands.
    uint8_t checked;
    bool withRules;
    uint32_t peer;
    bool accepted;
};

// A connection's segments reach the client as its decision, or for one that came in and was not
// judged yet its own rules, say; through each of the four receive events.
TEST(InboundTraffic, SegmentsFollowTheConnectionsDecisionOrRules) {
    const SegmentCase cases[] = {
        {"outgoing accepted", PROTOCOL_DIRECTION_OUTGOING, DECISION_ACCEPT, 1, false, 0x0A000005, true},
        {"outgoing rejected", PROTOCOL_DIRECTION_OUTGOING, DECISION_REJECT, 1, false, 0x0A000006, false},
        {"incoming judged now, refused", PROTOCOL_DIRECTION_INCOMING, 0, 0, true, 0x0A000005, false},
        {"incoming judged now, accepted", PROTOCOL_DIRECTION_INCOMING, 0, 0, true, 0x0A000006, true},
        {"incoming without rules", PROTOCOL_DIRECTION_INCOMING, 0, 0, false, 0x0A000005, true},
        {"incoming judged before", PROTOCOL_DIRECTION_INCOMING, DECISION_REJECT, 1, true, 0x0A000006, false},
    };
    const LONG types[] = {TDI_EVENT_RECEIVE, TDI_EVENT_RECEIVE_EXPEDITED, TDI_EVENT_CHAINED_RECEIVE,
                          TDI_EVENT_CHAINED_RECEIVE_EXPEDITED};
    for (const SegmentCase& c : cases) {
        for (const LONG type : types) {
            SCOPED_TRACE(::testing::Message() << c.what << ", event " << type);
            InboundDriver driver;
            ASSERT_EQ(driver.controller.activate(), STATUS_SUCCESS);
            FileObject* address = driver.addressObject(PROTOCOL_TCP, {0x0A000001, 80});
            InboundClient client;
            // No answer follows, yet accepted segments must arrive: receive events are not held
            // for the controller the way datagram registrations are.
            driver.setEventHandler(address, type, InboundClient::handlerFor(type), &client);
            int context = 0;
            FileObject* endpoint = driver.endpoint(address, &context);
            // The entries are the driver's shared state, so they are changed under its lock, which
            // is given back before the segment comes in.
            driver.loaded.lock();
            driver.entry(address)->direction_ = c.addressDirection;
            ObjectTableEntry* connection = driver.entry(endpoint);
            connection->remote_shown = {c.peer, 3333};
            connection->decision = c.decision;
            connection->checked_decision_ = c.checked;
            if (c.withRules)
                set_entry_rules(connection, groupedRules().data(), groupedRules().size(),
                                sizeof(IPRangeRule));
            driver.loaded.unlock();
            // A value no outcome expects, so an output the driver left untouched shows up. A
            // refusal has to set it to 0.
            ULONG taken = 77;
            const NTSTATUS status = driver.inboundSegment(address, type, &context, &taken);
            EXPECT_EQ(status, c.accepted ? STATUS_SUCCESS : STATUS_DATA_NOT_ACCEPTED);
            EXPECT_EQ(client.segments, c.accepted ? 1 : 0);
            // The chained events have no bytes-taken parameter, so there is nothing to compare for
            // them.
            if (type == TDI_EVENT_RECEIVE || type == TDI_EVENT_RECEIVE_EXPEDITED) {
                EXPECT_EQ(taken, c.accepted ? 4u : 0u);
            }
            // Holds for the cases that started at 0 too, even the one without rules: the first
            // segment settles the connection.
            EXPECT_EQ(connection->checked_decision_, 1);
            // The slot's use count must be back at zero after the call, on refusal as well as on
            // acceptance.
            EXPECT_EQ(driver.entry(address)->event_slots[type].in_use, 0u);
        }
    }
}

// Segments of connections the driver cannot judge pass: unknown context, no controller.
TEST(InboundTraffic, SegmentsOfConnectionsOutsideControlPass) {
    InboundDriver driver;
    FileObject* address = driver.addressObject(PROTOCOL_TCP, {0x0A000001, 80});
    InboundClient client;
    driver.setEventHandler(address, TDI_EVENT_RECEIVE, InboundClient::handlerFor(TDI_EVENT_RECEIVE), &client);
    int context = 0;
    FileObject* endpoint = driver.endpoint(address, &context);
    // The rejection is in place from the start, so the first segment below passes because control
    // is missing and not because the connection is acceptable.
    driver.entry(endpoint)->decision = DECISION_REJECT;
    EXPECT_EQ(driver.inboundSegment(address, TDI_EVENT_RECEIVE, &context), STATUS_SUCCESS); // no controller
    ASSERT_EQ(driver.controller.activate(), STATUS_SUCCESS);
    // No endpoint was given this address as its context, so the driver has no connection to judge
    // the segment by.
    int unknown = 0;
    EXPECT_EQ(driver.inboundSegment(address, TDI_EVENT_RECEIVE, &unknown), STATUS_SUCCESS);
    EXPECT_EQ(driver.inboundSegment(address, TDI_EVENT_RECEIVE, &context), STATUS_DATA_NOT_ACCEPTED);
    // Two of the three segments arrive; the last, on the rejected connection under control, does
    // not.
    EXPECT_EQ(client.segments, 2);
}

// A UDP receiver whose registration was answered with rules, on either datagram event.
struct AnsweredReceiver {
    // The checks here are EXPECT because the ASSERT macros return from the function and cannot be
    // used in a constructor. With the default empty rules senders are let through, which the
    // tunnel test relies on for 127.0.0.2.
    explicit AnsweredReceiver(LONG type, std::vector<IPRangeRule> rules = {}) : type(type) {
        EXPECT_EQ(driver.controller.activate(), STATUS_SUCCESS);
        address = driver.addressObject(PROTOCOL_UDP, {0x0A000001, 5353});
        Irp* irp = driver.setEventHandler(address, type, InboundClient::handlerFor(type), &client);
        EXPECT_FALSE(irp->completed);
        const PolicyInfo asked = driver.handOut();
        EXPECT_EQ(asked.protocol, POLICY_PROTOCOL_UDP);
        EXPECT_EQ(asked.direction, POLICY_DIRECTION_INCOMING);
        EXPECT_EQ(asked.localPort, 5353u);
        // The answer is what completes the held registration, so the receiver is ready for
        // datagrams once the constructor returns.
        driver.answer(asked.requestId, POLICY_DECISION_ACCEPT, rules);
        EXPECT_EQ(irp->IoStatus.Status, STATUS_SUCCESS);
        EXPECT_EQ(driver.entry(address)->exists_in_list_, OTE_ADDED_TO_INCOMING_UDP_LIST);
    }

    void addMapping(uint32_t keyAddress, uint16_t keyPort, uint32_t original, uint16_t originalPort) {
        AddressMapping mapping;
        mapping.key = {keyAddress, keyPort};
        mapping.originalPeer = {original, originalPort};
        std::vector<uint8_t> record(AddressMapping::SIZE);
        mapping.write(record.data());
        EXPECT_EQ(driver.controller.request(IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS, record, 0).status,
                  STATUS_SUCCESS);
    }

    InboundDriver driver;
    InboundClient client;
    LONG type;
    FileObject* address = nullptr;
};

TEST(InboundTraffic, EveryDatagramIsJudgedByTheReceiversRules) {
    for (const LONG type : {TDI_EVENT_RECEIVE_DATAGRAM, TDI_EVENT_CHAINED_RECEIVE_DATAGRAM}) {
        SCOPED_TRACE(type);
        AnsweredReceiver receiver(type, groupedRules());
        const struct {
            uint32_t sender;
            bool accepted;
        } senders[] = {{0x0A000005, false}, {0x0A000006, true}, {0x0A000005, false}, {0xC0A80101, false}};
        size_t shown = 0;
        for (const auto& s : senders) {
            ULONG taken = 77;
            EXPECT_EQ(
                receiver.driver.inboundDatagram(receiver.address, type, ipAddressBytes(s.sender, 53), &taken),
                s.accepted ? STATUS_SUCCESS : STATUS_DATA_NOT_ACCEPTED);
            shown += s.accepted ? 1 : 0;
            if (type == TDI_EVENT_RECEIVE_DATAGRAM) {
                EXPECT_EQ(taken, s.accepted ? 4u : 0u);
            }
        }
        // Stops the test before the index below if nothing was shown. One of the four senders is
        // accepted, so the size must be 1.
        ASSERT_EQ(receiver.client.datagramSenders.size(), shown);
        EXPECT_EQ(receiver.client.datagramSenders[0].address, 0x0A000006u);
    }
}

TEST(InboundTraffic, TunnelsDatagramsShowTheOriginalSenderAndTheMappingStays) {
    AnsweredReceiver receiver(TDI_EVENT_RECEIVE_DATAGRAM);
    receiver.addMapping(0x7F000001, 40000, 0x0A010101, 53);
    receiver.addMapping(0, 40001, 0x0A020202, 123); // from any address
    const struct {
        uint32_t from;
        uint16_t port;
        EndpointPair shown;
    } datagrams[] = {
        {0x7F000001, 40000, {0x0A010101, 53}},    {0x7F000001, 40000, {0x0A010101, 53}},
        {0x7F000002, 40001, {0x0A020202, 123}},   {0x7F000002, 40000, {0x7F000002, 40000}},
        {0x7F000001, 40002, {0x7F000001, 40002}},
    };
    for (const auto& d : datagrams)
        EXPECT_EQ(
            receiver.driver.inboundDatagram(receiver.address, receiver.type, ipAddressBytes(d.from, d.port)),
            STATUS_SUCCESS);
    ASSERT_EQ(receiver.client.datagramSenders.size(), std::size(datagrams));
    for (size_t i = 0; i < std::size(datagrams); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(receiver.client.datagramSenders[i].address, datagrams[i].shown.address);
        EXPECT_EQ(receiver.client.datagramSenders[i].port, datagrams[i].shown.port);
    }
    // Both mappings are still listed after three matching datagrams.
    EXPECT_EQ(receiver.driver.loaded.globals->incoming_udp_map_list->count, 2u);
}

TEST(InboundTraffic, DatagramFromASourceThatIsNotIpIsRefusedUnderControl) {
    AnsweredReceiver receiver(TDI_EVENT_RECEIVE_DATAGRAM);
    std::vector<uint8_t> source = ipAddressBytes(0x0A000006, 53);
    // In a TDI transport address the count takes four bytes and the length two, so byte 6 belongs
    // to the address type, which is 2 for IPv4. The receiver has no rules, so the refusal comes
    // from the address itself.
    source[6] = 23;
    EXPECT_EQ(receiver.driver.inboundDatagram(receiver.address, receiver.type, source),
              STATUS_DATA_NOT_ACCEPTED);
    // Ten bytes end after the port, before the IPv4 address. The changed type byte is still there.
    source.resize(10);
    EXPECT_EQ(receiver.driver.inboundDatagram(receiver.address, receiver.type, source),
              STATUS_DATA_NOT_ACCEPTED);
    EXPECT_TRUE(receiver.client.datagramSenders.empty());
}

// Taking a handler away is passed at once: there is nothing to decide.
TEST(InboundTraffic, RemovingAHandlerIsNotHeld) {
    AnsweredReceiver receiver(TDI_EVENT_RECEIVE_DATAGRAM);
    Irp* irp =
        receiver.driver.setEventHandler(receiver.address, TDI_EVENT_RECEIVE_DATAGRAM, nullptr, nullptr);
    EXPECT_TRUE(irp->completed);
    // The handler has to be gone in both places, from the transport's registration and from the
    // driver's own slot.
    const InboundDriver::Registration at =
        receiver.driver.registered(receiver.address, TDI_EVENT_RECEIVE_DATAGRAM);
    EXPECT_EQ(at.handler, nullptr);
    EXPECT_EQ(receiver.driver.entry(receiver.address)->event_slots[TDI_EVENT_RECEIVE_DATAGRAM].handler,
              nullptr);
}

} // namespace
} // namespace zoclient::test
