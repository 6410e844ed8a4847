// test-label: unit
#include "../support/InboundClient.h"
#include "../support/InboundDriver.h"
#include "../support/InboundRules.h"
#include "driver/common/AddressMapping.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/tdi/TdiEvents.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/tables/ObjectTable.h"

#include <gtest/gtest.h>

namespace zoclient::test {
namespace {

using namespace kshim;

// Checks the receives a client posts as requests, and what becomes of requests the driver holds
// for the controller. A receive on a connection is settled at once from the connection's entry.
// One on a UDP address is held until the controller answers, and the datagram that then completes
// it is judged by the rules of that answer. The last two tests leave requests unanswered, once
// until they are given up and once until control ends. The count of transport calls tells a
// request stopped in the driver from one that was passed down.
struct PostedCase {
    const char* what;
    bool controlled;
    // Goes into the connection's own entry, which the receive is judged by.
    uint8_t direction;
    uint8_t decision;
    uint8_t checked;
    bool withRules;
    uint32_t peer;
    NTSTATUS expected;
};

TEST(PostedReceive, RefusedConnectionFailsItsReceiveWithInvalidConnection) {
    // STATUS_INVALID_CONNECTION, compared as a number so that the check does not depend on the
    // header's definition.
    const NTSTATUS refused = static_cast<NTSTATUS>(0xC0000140);
    const PostedCase cases[] = {
        {"incoming judged now, refused", true, PROTOCOL_DIRECTION_INCOMING, 0, 0, true, 0x0A000005, refused},
        {"incoming judged now, accepted", true, PROTOCOL_DIRECTION_INCOMING, 0, 0, true, 0x0A000006,
         STATUS_SUCCESS},
        {"incoming judged before", true, PROTOCOL_DIRECTION_INCOMING, DECISION_REJECT, 1, false, 0x0A000006,
         refused},
        {"outgoing rejected", true, PROTOCOL_DIRECTION_OUTGOING, DECISION_REJECT, 1, false, 0x0A000006,
         refused},
        {"outgoing accepted", true, PROTOCOL_DIRECTION_OUTGOING, DECISION_ACCEPT, 1, false, 0x0A000005,
         STATUS_SUCCESS},
        {"never asked about", true, PROTOCOL_DIRECTION_UNKNOWN, 0, 0, false, 0x0A000005, STATUS_SUCCESS},
        {"no controller", false, PROTOCOL_DIRECTION_OUTGOING, DECISION_REJECT, 1, false, 0x0A000005,
         STATUS_SUCCESS},
    };
    for (const PostedCase& c : cases) {
        SCOPED_TRACE(c.what);
        InboundDriver driver;
        if (c.controlled) {
            ASSERT_EQ(driver.controller.activate(), STATUS_SUCCESS);
        }
        FileObject* address = driver.addressObject(PROTOCOL_TCP, {0x0A000001, 80});
        int context = 0;
        FileObject* endpoint = driver.endpoint(address, &context);
        ObjectTableEntry* connection = driver.entry(endpoint);
        connection->direction_ = c.direction;
        connection->remote_shown = {c.peer, 3333};
        connection->decision = c.decision;
        connection->checked_decision_ = c.checked;
        if (c.withRules)
            set_entry_rules(connection, groupedRules().data(), groupedRules().size(), sizeof(IPRangeRule));
        Irp* irp = driver.receive(endpoint);
        // The status is read below, so a receive still pending has to end the test here.
        ASSERT_TRUE(irp->completed);
        EXPECT_EQ(irp->IoStatus.Status, c.expected);
        EXPECT_EQ(irp->IoStatus.Information, c.expected == STATUS_SUCCESS ? 5u : 0u);
        // A refusal must come before the request is passed down; otherwise the transport would
        // already have taken data for it.
        EXPECT_EQ(driver.transportCalls, c.expected == STATUS_SUCCESS ? 1 : 0);
        if (c.withRules) {
            // Used once: the judgement stands for the connection's later receives.
            EXPECT_EQ(connection->valid_ip_list_, nullptr);
            EXPECT_EQ(connection->checked_decision_, 1);
            // The rules are gone by now, so a repeated refusal can only come from the decision
            // stored by the first receive.
            EXPECT_EQ(driver.receive(endpoint)->IoStatus.Status, c.expected);
        }
    }
}

// `sender` is the raw transport address the datagram comes from. `shown` is compared on success
// alone, which is why the refused case leaves it empty.
struct PostedDatagramCase {
    const char* what;
    uint32_t decision;
    std::vector<IPRangeRule> rules;
    std::vector<uint8_t> sender;
    NTSTATUS expected;
    EndpointPair shown;
};

// A posted datagram receive is held; once answered, the datagram that completes it is judged by
// the answer's rules, and a tunnel's datagram shows its original sender.
TEST(PostedReceive, DatagramReceiveIsHeldThenItsDatagramIsJudged) {
    // STATUS_INVALID_ADDRESS; a refused connection's receive fails with a different status.
    const NTSTATUS refused = static_cast<NTSTATUS>(0xC0000141);
    const PostedDatagramCase cases[] = {
        {"refused sender",
         POLICY_DECISION_ACCEPT,
         groupedRules(),
         ipAddressBytes(0x0A000005, 53),
         refused,
         {}},
        {"accepted sender",
         POLICY_DECISION_ACCEPT,
         groupedRules(),
         ipAddressBytes(0x0A000006, 53),
         STATUS_SUCCESS,
         {0x0A000006, 53}},
        {"no rules",
         POLICY_DECISION_ACCEPT,
         {},
         ipAddressBytes(0x0A000005, 53),
         STATUS_SUCCESS,
         {0x0A000005, 53}},
        {"tunnel's datagram",
         POLICY_DECISION_ACCEPT,
         groupedRules(),
         ipAddressBytes(0x7F000001, 40000),
         STATUS_SUCCESS,
         {0x0A010101, 53}},
    };
    for (const PostedDatagramCase& c : cases) {
        SCOPED_TRACE(c.what);
        InboundDriver driver;
        ASSERT_EQ(driver.controller.activate(), STATUS_SUCCESS);
        AddressMapping mapping;
        mapping.key = {0x7F000001, 40000};
        mapping.originalPeer = {0x0A010101, 53};
        std::vector<uint8_t> record(AddressMapping::SIZE);
        mapping.write(record.data());
        // Added in all cases, though only the last sender matches its key; the others must appear
        // under their own addresses.
        driver.controller.request(IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS, record, 0);
        FileObject* address = driver.addressObject(PROTOCOL_UDP, {0x0A000001, 5353});
        // Set before the receive is posted, because the transport completes the request with this
        // source as soon as the answer lets it through.
        driver.source = c.sender;
        Irp* irp = driver.receiveDatagram(address);
        EXPECT_FALSE(irp->completed);
        EXPECT_EQ(driver.transportCalls, 0);
        // The address is already listed while its receive is still held, before any answer.
        EXPECT_EQ(driver.entry(address)->exists_in_list_, OTE_ADDED_TO_INCOMING_UDP_LIST);
        const PolicyInfo asked = driver.handOut();
        EXPECT_EQ(asked.protocol, POLICY_PROTOCOL_UDP);
        EXPECT_EQ(asked.direction, POLICY_DIRECTION_INCOMING);
        // No datagram has arrived when the question is asked, so there is no sender to name. That
        // is why the answer carries rules to judge the later sender by.
        EXPECT_EQ(asked.remoteAddress, 0u);
        EXPECT_EQ(asked.localPort, 5353u);
        driver.answer(asked.requestId, c.decision, c.rules);
        ASSERT_TRUE(irp->completed);
        EXPECT_EQ(irp->IoStatus.Status, c.expected);
        if (c.expected == STATUS_SUCCESS) {
            EXPECT_EQ(irp->IoStatus.Information, 9u);
            // The sender is read from the return information the client itself supplied with the
            // request, since that is where the original address has to appear.
            const auto* returned =
                tdiParameters<TDI_REQUEST_KERNEL_RECEIVEDG>(irp->location(2))->ReturnDatagramInformation;
            const EndpointPair shown = endpointOf(returned->RemoteAddress);
            EXPECT_EQ(shown.address, c.shown.address);
            EXPECT_EQ(shown.port, c.shown.port);
        } else {
            EXPECT_EQ(irp->IoStatus.Information, 0u);
        }
    }
}

// The cleaner gives up what the controller leaves unanswered (30 to 60 s): a registration fails
// with STATUS_INVALID_ADDRESS_COMPONENT and a datagram receive with STATUS_INVALID_ADDRESS,
// neither reaching the transport.
TEST(PostedReceive, GivenUpRequestsFailWithTheirStatuses) {
    InboundDriver driver;
    ASSERT_EQ(driver.controller.activate(), STATUS_SUCCESS);
    FileObject* server = driver.addressObject(PROTOCOL_TCP, {0x0A000001, 80});
    FileObject* receiver = driver.addressObject(PROTOCOL_UDP, {0x0A000001, 53});
    InboundClient client;
    Irp* registration = driver.setEventHandler(server, TDI_EVENT_CONNECT,
                                               InboundClient::handlerFor(TDI_EVENT_CONNECT), &client);
    Irp* datagramRegistration =
        driver.setEventHandler(receiver, TDI_EVENT_CHAINED_RECEIVE_DATAGRAM,
                               InboundClient::handlerFor(TDI_EVENT_CHAINED_RECEIVE_DATAGRAM), &client);
    Irp* posted = driver.receiveDatagram(receiver);
    // Stay controlled: the inactivity timer would otherwise release them first.
    for (int second = 0; second < 61; ++second) {
        driver.loaded.advanceSeconds(1);
        driver.controller.queryStatus();
    }
    for (Irp* irp : {registration, datagramRegistration, posted})
        ASSERT_TRUE(irp->completed);
    EXPECT_EQ(registration->IoStatus.Status, static_cast<NTSTATUS>(0xC0000207));
    // This registration and the posted receive are on the same UDP address yet fail differently:
    // the status follows the kind of request, not the protocol.
    EXPECT_EQ(datagramRegistration->IoStatus.Status, static_cast<NTSTATUS>(0xC0000207));
    EXPECT_EQ(posted->IoStatus.Status, static_cast<NTSTATUS>(0xC0000141));
    EXPECT_EQ(driver.transportCalls, 0);
}

// Inactivation accepts what it releases: registrations reach the transport.
TEST(PostedReceive, InactivationPassesHeldRegistrationsDown) {
    InboundDriver driver;
    ASSERT_EQ(driver.controller.activate(), STATUS_SUCCESS);
    FileObject* server = driver.addressObject(PROTOCOL_TCP, {0x0A000001, 80});
    InboundClient client;
    Irp* registration = driver.setEventHandler(server, TDI_EVENT_CONNECT,
                                               InboundClient::handlerFor(TDI_EVENT_CONNECT), &client);
    EXPECT_EQ(driver.controller.request(IOCTL_CMD_INACTIVATE_DRIVER, {}, 0).status, STATUS_SUCCESS);
    // No time is advanced here, so the inactivation request itself must release the registration.
    ASSERT_TRUE(registration->completed);
    EXPECT_EQ(registration->IoStatus.Status, STATUS_SUCCESS);
    // A status alone would not prove that the handler reached the transport; an incoming connect
    // that is accepted through it does.
    EXPECT_EQ(driver.inboundConnect(server, ipAddressBytes(0x0A000005, 1)), STATUS_SUCCESS);
}

} // namespace
} // namespace zoclient::test
