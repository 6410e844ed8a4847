// test-label: unit
// The control requests as the WFP build answers them: its own answers for unknown codes and
// request ids, a zero event handle, the lists it walks and the mappings it removes.
#include "driver/common/AddressMapping.h"
#include "driver/common/ConnectionInfo.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/EndpointAddress.h"
#include "driver/kshim/base/NtStatus.h"
#include "support/ControlledDriver.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace zoclient::fixture;
using namespace zoclient::wfp::test;
using namespace kshim;

// Shared by the control request tests and, through WfpRemoveMapping, by the parameterized removal
// tests.
class WfpControl : public ControlledDriver {
protected:
    // A TCP connect of an application, held by the driver.
    void hold(uint16_t localPort, uint64_t processId = 1111) {
        // The remote end is the same for each call, so the local port is what tells the held
        // connects apart.
        const auto out = connect({6, {ipv4(10, 0, 0, 5), localPort}, {ipv4(10, 20, 0, 1), 80}, processId});
        ASSERT_TRUE(out);
        EXPECT_EQ(out->actionType, FWP_ACTION_BLOCK);
        EXPECT_TRUE(out->flags & FWPS_CLASSIFY_OUT_FLAG_ABSORB);
    }
};

// With one accepted outgoing TCP flow present, its own selector finds a record, while both
// incoming selectors return key 0, the end of the walk.
TEST_F(WfpControl, SelectorsOneAndThreeEndAtOnce) {
    hold(40000);
    ASSERT_EQ(controller.answer(controller.nextRequest()->requestId, 1), 0u);
    EXPECT_NE(walk(CONNECTION_LIST_OUTGOING_TCP).key, 0u);
    EXPECT_EQ(walk(CONNECTION_LIST_INCOMING_TCP).key, 0u);
    EXPECT_EQ(walk(CONNECTION_LIST_INCOMING_UDP).key, 0u);
}

// Two applications connect in turn, and the requests must come out in that order with rising ids.
TEST_F(WfpControl, HeldRequestsAreHandedOutOldestFirst) {
    hold(40001, 1111);
    hold(40002, 2222);
    const auto first = controller.nextRequest();
    const auto second = controller.nextRequest();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->localPort, 40001u);
    EXPECT_EQ(first->processId, 1111u);
    EXPECT_EQ(second->localPort, 40002u);
    EXPECT_LT(first->requestId, second->requestId);
    EXPECT_FALSE(controller.nextRequest()); // nothing left that was not handed out
    // Handing out both requests has not cleared the signal, so even a zero wait succeeds.
    EXPECT_TRUE(controller.waitForRequest(0));
}

// Each refusal is checked twice, by the error the caller gets and by the driver status behind it.
// lastStatus has to be read before the next control request replaces it.
TEST_F(WfpControl, TheBuildsOwnStatusValues) {
    EXPECT_NE(controller.answer(12345, 1), 0u);
    EXPECT_EQ(controller.io.lastStatus, STATUS_NOT_FOUND);
    EXPECT_NE(controller.control(0x99186028, {}, 0), 0u);
    EXPECT_EQ(controller.io.lastStatus, STATUS_INVALID_DEVICE_REQUEST);
    // At 24 bytes the record is long enough to get as far as the handle check, where the zero
    // handle is refused. The 16-byte one below fails on its length instead.
    std::vector<uint8_t> zeroHandle(24, 0);
    EXPECT_NE(controller.control(IOCTL_CMD_ACTIVATE_DRIVER, zeroHandle, 0), 0u);
    EXPECT_EQ(controller.io.lastStatus, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(controller.queryStatus(), 0u); // the earlier activation stands
    EXPECT_NE(controller.control(IOCTL_CMD_ACTIVATE_DRIVER, std::vector<uint8_t>(16), 0), 0u);
    EXPECT_EQ(controller.io.lastStatus, STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_NE(controller.control(IOCTL_CMD_SET_POLICY, std::vector<uint8_t>(83), 0), 0u);
    EXPECT_EQ(controller.io.lastStatus, STATUS_INFO_LENGTH_MISMATCH);
}

// A status of 0 means controlled and 1 means not. Control ends once by request and once by
// silence, with a fresh activation in between.
TEST_F(WfpControl, InactivationAndTheInactivityTimerEndControl) {
    ASSERT_EQ(controller.control(IOCTL_CMD_INACTIVATE_DRIVER, {}, 0), 0u);
    EXPECT_EQ(controller.queryStatus(), 1u);
    ASSERT_EQ(controller.activate(), 0u);
    loaded.advanceSeconds(9);
    EXPECT_EQ(controller.queryStatus(), 0u); // a control request re-arms the timer
    // By the next query 18 seconds have passed since activation, more than the 11 that end control
    // below, so it can succeed only because the query before it restarted the timer.
    loaded.advanceSeconds(9);
    EXPECT_EQ(controller.queryStatus(), 0u);
    loaded.advanceSeconds(11);
    EXPECT_EQ(controller.queryStatus(), 1u);
}

// Both forms of REMOVE_INCOMING_UDP_ADDRESS reject the mapping keyed by the same entry 0.
class WfpRemoveMapping : public WfpControl, public ::testing::WithParamInterface<size_t> {};

// Adds a mapping, removes it with the form under test, then checks that a reply datagram passes
// unchanged and that the record can still be walked.
TEST_P(WfpRemoveMapping, DisablesTheMappingOfTheSameKey) {
    const AddressMapping mapping = udpMapping();
    addMapping(mapping, IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS);
    std::vector<uint8_t> input(AddressMapping::SIZE);
    mapping.write(input.data());
    // The mapping is listed under the outgoing UDP selector although its record carries direction
    // 1.
    ConnectionInfo found = walk(CONNECTION_LIST_OUTGOING_UDP);
    ASSERT_NE(found.key, 0u);
    EXPECT_EQ(found.connection.direction, 1u);
    // The long form sends the whole mapping. For the short form the buffer is cut to one endpoint
    // and then overwritten with the mapping's key.
    input.resize(GetParam());
    if (GetParam() == EndpointAddress::SIZE)
        mapping.key.write(input.data());
    ASSERT_EQ(controller.control(IOCTL_CMD_REMOVE_INCOMING_UDP_ADDRESS, input, 0), 0u);
    // The record stays, rejected: its datagrams are no longer rewritten.
    const zoclient::wfp::test::FlowEnds reply{17, {ipv4(127, 0, 0, 1), 11250}, {ipv4(127, 0, 0, 1), 5353}};
    const auto out = loaded.engine.classifyAt(FWPS_LAYER_OUTBOUND_TRANSPORT_V4,
                                              valuesOf(reply, FWPS_LAYER_OUTBOUND_TRANSPORT_V4),
                                              metadataOf(reply, 8), std::vector<uint8_t>(28, 0x45));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->actionType, FWP_ACTION_PERMIT);
    // The same key as before shows that removal disabled the record without taking it off the
    // list.
    EXPECT_EQ(walk(CONNECTION_LIST_OUTGOING_UDP).key, found.key);
}

// The size alone tells the two forms apart: a bare endpoint or a full mapping.
INSTANTIATE_TEST_SUITE_P(Forms, WfpRemoveMapping,
                         ::testing::Values(EndpointAddress::SIZE, AddressMapping::SIZE));

} // namespace
