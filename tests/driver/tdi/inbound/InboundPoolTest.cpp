// test-label: unit
#include "../support/InboundClient.h"
#include "../support/InboundDriver.h"
#include "driver/common/AddressMapping.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/tdi/TdiEvents.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zoclient::test {
namespace {

using namespace kshim;

// Drives an inbound TCP connection and inbound UDP datagrams through a fresh driver while a chosen
// pool allocation fails, and tallies how the runs end. Both scenarios set up a tunnel mapping and
// an address object, arm the failure, then go through registration, the controller's answer and
// the traffic, returning a name for the step that stopped them or for the acceptance.
// walkAllocations first runs a scenario without a failure to learn its allocation count, then
// repeats it with one failure at a time. The pool is a single shared instance, so a failure left
// armed would carry over into the next run.
const std::vector<IPRangeRule> poolRules = {{0x0A000000, 0x0A0000FF, IP_RULE_ACCEPT, 1, 1}};

// The key is the address the traffic really comes from; originalPeer is what the client is to be
// shown instead. The buffer must have its full size before write, which gets no length.
std::vector<uint8_t> mappingRecord(uint32_t keyAddress, uint16_t keyPort, uint32_t original,
                                   uint16_t originalPort) {
    AddressMapping mapping;
    mapping.key = {keyAddress, keyPort};
    mapping.originalPeer = {original, originalPort};
    std::vector<uint8_t> record(AddressMapping::SIZE);
    mapping.write(record.data());
    return record;
}

// A controlled driver with a tunnel's mapping of the kind `code` adds, and an address object.
FileObject* controlledWithMapping(InboundDriver& driver, uint32_t code, uint8_t protocol, uint16_t port,
                                  uint16_t tunnelPort, uint32_t original) {
    EXPECT_EQ(driver.controller.activate(), STATUS_SUCCESS);
    driver.controller.request(code, mappingRecord(0x7F000001, tunnelPort, original, port), 0);
    return driver.addressObject(protocol, {0x0A000001, port});
}

// One inbound connection from registration to acceptance, with the k-th allocation from its start
// failing (0: none); the name of the path it took.
std::string inboundConnection(uint64_t failing) {
    InboundDriver driver;
    FileObject* address = controlledWithMapping(driver, IOCTL_CMD_ADD_LOCAL_TO_ORG_ADDRESS, PROTOCOL_TCP,
                                                4444, 50000, 0x0A090807);
    int acceptContext = 0;
    FileObject* endpoint = driver.endpoint(address, &acceptContext);
    InboundClient client;
    client.connectResult = STATUS_MORE_PROCESSING_REQUIRED;
    // The same pointer was given to the endpoint as its context, so the client's acceptance names
    // that endpoint.
    client.acceptContext = &acceptContext;
    // Armed after the driver, mapping and endpoint exist, so the failure falls on registration or
    // a later step and not on the setup.
    KPool::instance().failAllocation(failing);
    Irp* registration = driver.setEventHandler(address, TDI_EVENT_CONNECT,
                                               InboundClient::handlerFor(TDI_EVENT_CONNECT), &client);
    if (registration->completed) {
        EXPECT_EQ(registration->IoStatus.Status, STATUS_INSUFFICIENT_RESOURCES);
        // The transport kept no registration and neither did the slot.
        EXPECT_EQ(driver.registered(address, TDI_EVENT_CONNECT).handler, nullptr);
        EXPECT_EQ(driver.entry(address)->event_slots[TDI_EVENT_CONNECT].handler, nullptr);
        return "registration refused";
    }
    if (driver.answer(driver.handOut().requestId, POLICY_DECISION_ACCEPT, poolRules) != STATUS_SUCCESS) {
        EXPECT_FALSE(registration->completed); // still held, released at unload
        return "answer refused";
    }
    const NTSTATUS connected = driver.inboundConnect(address, ipAddressBytes(0x7F000001, 50000));
    if (connected == STATUS_CONNECTION_REFUSED) {
        EXPECT_TRUE(client.connectPeers.empty()); // never shown the tunnel's socket as the peer
        return "connection refused";
    }
    EXPECT_EQ(connected, STATUS_MORE_PROCESSING_REQUIRED);
    EXPECT_EQ(client.connectPeers.at(0).address, 0x0A090807u);
    EXPECT_EQ(client.connectPeers.at(0).port, 4444);
    // Running out of memory for the listing does not undo the acceptance: the connect has already
    // returned the client's status.
    if (driver.entry(endpoint)->exists_in_list_ == 0)
        return "accepted, not listed";
    return "accepted";
}

// One inbound datagram through the event and one through a posted receive, likewise.
std::string inboundDatagram(uint64_t failing) {
    InboundDriver driver;
    FileObject* address = controlledWithMapping(driver, IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS, PROTOCOL_UDP, 53,
                                                40000, 0x0A010101);
    // The sender the posted receive further down completes with; the event path gets its source as
    // an argument.
    driver.source = ipAddressBytes(0x7F000001, 40000);
    InboundClient client;
    KPool::instance().failAllocation(failing);
    Irp* registration = driver.setEventHandler(
        address, TDI_EVENT_RECEIVE_DATAGRAM, InboundClient::handlerFor(TDI_EVENT_RECEIVE_DATAGRAM), &client);
    if (registration->completed) {
        EXPECT_EQ(registration->IoStatus.Status, STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(driver.entry(address)->event_slots[TDI_EVENT_RECEIVE_DATAGRAM].handler, nullptr);
        return "registration refused";
    }
    if (driver.answer(driver.handOut().requestId, POLICY_DECISION_ACCEPT, poolRules) != STATUS_SUCCESS)
        return "answer refused";
    const NTSTATUS indicated =
        driver.inboundDatagram(address, TDI_EVENT_RECEIVE_DATAGRAM, ipAddressBytes(0x7F000001, 40000));
    if (indicated == STATUS_DATA_NOT_ACCEPTED) {
        EXPECT_TRUE(client.datagramSenders.empty());
        return "datagram refused";
    }
    EXPECT_EQ(client.datagramSenders.at(0).address, 0x0A010101u);
    // A posted receive is a request of its own: although the registration was answered, it is held
    // again and needs a second handOut and answer. Being completed at this point therefore means
    // it was refused.
    Irp* posted = driver.receiveDatagram(address);
    if (posted->completed) {
        EXPECT_EQ(posted->IoStatus.Status, STATUS_INSUFFICIENT_RESOURCES);
        return "posted receive refused";
    }
    if (driver.answer(driver.handOut().requestId, POLICY_DECISION_ACCEPT, poolRules) != STATUS_SUCCESS)
        return "posted answer refused";
    EXPECT_EQ(posted->IoStatus.Status, STATUS_SUCCESS);
    return "accepted";
}

// Fails each allocation of the path in turn (and one past its end): every path where the pool
// runs out is taken, each ends as the application expects, and unload leaves nothing under the
// driver's tag (checked as each driver goes).
void walkAllocations(std::string (*scenario)(uint64_t), std::map<std::string, int> expected) {
    const uint64_t before = KPool::instance().allocationCount();
    ASSERT_EQ(scenario(0), "accepted");
    // The difference covers the whole scenario, setup included, while failures are armed after the
    // setup. It is thus an upper bound, and the highest values of k simply end in "accepted".
    const uint64_t allocations = KPool::instance().allocationCount() - before;
    std::map<std::string, int> taken;
    for (uint64_t k = 1; k <= allocations + 1; ++k) {
        SCOPED_TRACE(k);
        ++taken[scenario(k)];
        // A k beyond the last allocation never fires; disarming it keeps it from hitting the next
        // driver's setup.
        KPool::instance().failAllocation(0);
    }
    for (const auto& [path, atLeast] : expected) {
        SCOPED_TRACE(path);
        // These are minimums, so further allocations on a path do not break the test. A path that
        // was never taken reads as 0 and fails.
        EXPECT_GE(taken[path], atLeast);
    }
}

TEST(InboundPool, EveryAllocationOfAnInboundConnectionMayFailWithoutALeak) {
    walkAllocations(inboundConnection, {{"registration refused", 3},
                                        {"answer refused", 1},
                                        {"connection refused", 1},
                                        {"accepted, not listed", 1},
                                        {"accepted", 1}});
}

TEST(InboundPool, EveryAllocationOfAnInboundDatagramMayFailWithoutALeak) {
    walkAllocations(inboundDatagram, {{"registration refused", 3},
                                      {"answer refused", 1},
                                      {"datagram refused", 1},
                                      {"posted receive refused", 2},
                                      {"posted answer refused", 1},
                                      {"accepted", 1}});
}

} // namespace
} // namespace zoclient::test
