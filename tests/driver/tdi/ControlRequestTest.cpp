// test-label: unit
#include "driver/common/ActivateRequest.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/LittleEndian.h"
#include "driver/common/PolicyInfo.h"
#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/object/HandleTable.h"
#include "driver/kshim/object/HandleTableScope.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/sync/KEvent.h"
#include "driver/tdi/control/InactivateDriver.h"
#include "driver/tdi/control/ProcessIoctlRequest.h"
#include "driver/tdi/lists/ObjectList.h"
#include "driver/tdi/tables/ObjectTableEntry.h"
#include "support/LoadedGlobals.h"
#include "support/TestController.h"

#include <gtest/gtest.h>

#include <vector>

namespace zoclient::test {
namespace {

// Drives the driver's control requests through a Controller built on freshly loaded globals,
// checking both the reply and the state left behind. Control shows in g_got_control, which is the
// controller's process id while controlled and 0 otherwise, and in the event's reference count,
// which goes from 2 to 3 while the driver holds the event. The tests that hold requests put them
// on the globals and read resumedRequests() to see how they were answered when control ended.
// LoadedGlobals must be built before the Controller that refers to it.
TEST(ControlRequest, ActivationInEitherLayoutTakesControlAndInactivationGivesItBack) {
    for (const bool caller32 : {false, true}) {
        // Both objects are new in each pass, so the second layout also starts from an uncontrolled
        // driver.
        LoadedGlobals loaded;
        Controller controller(loaded);
        EXPECT_EQ(controller.queryStatus(), QUERY_STATUS_NOT_CONTROLLED);
        ASSERT_EQ(controller.activate({{0x0A000000, 0x0A0000FF}, {0x7F000001, 0x7F000001}}, caller32),
                  STATUS_SUCCESS);
        EXPECT_EQ(controller.queryStatus(), QUERY_STATUS_CONTROLLED) << caller32;
        EXPECT_EQ(loaded.globals->g_got_control, CONTROLLER_PID);
        // An assertion that stops the test, because the next line indexes entry 1.
        ASSERT_EQ(loaded.globals->exception_count, 2u);
        EXPECT_EQ(loaded.globals->exceptions[1], (ExceptionRange{0x7F000001, 0x7F000001}));
        EXPECT_EQ(controller.event->referenceCount(), 3); // creator, handle, driver
        EXPECT_EQ(controller.request(IOCTL_CMD_INACTIVATE_DRIVER, {}, 0).status, STATUS_SUCCESS);
        EXPECT_EQ(controller.queryStatus(), QUERY_STATUS_NOT_CONTROLLED);
        EXPECT_EQ(loaded.globals->exception_count, 0u);
        // Back from 3 to 2: the creator and the handle remain, and the driver has dropped its own
        // reference.
        EXPECT_EQ(controller.event->referenceCount(), 2);
    }
}

// Makes activation fail in three ways, by a bad handle, by lack of memory and by a bad length, and
// checks after each that no controller was recorded. The memory case also compares references and
// pool bytes, since by then the event may already have been looked up.
TEST(ControlRequest, FailedActivationLeavesTheDriverUncontrolledAndHoldsNoReference) {
    LoadedGlobals loaded;
    Controller controller(loaded);
    // The handle is moved off the one the controller owns, so the lookup of the event fails.
    EXPECT_EQ(controller.activate({}, false, controller.handle + 4), STATUS_INVALID_HANDLE);
    EXPECT_EQ(controller.queryStatus(), QUERY_STATUS_NOT_CONTROLLED);
    // Taken before the forced failure, so that an equal figure afterwards shows that nothing
    // allocated on the way was kept.
    const uint64_t before = kshim::KPool::instance().bytesUnder(DRIVER_POOL_TAG);
    kshim::KPool::instance().failAllocation(1);
    EXPECT_EQ(controller.activate({{1, 2}}), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(controller.queryStatus(), QUERY_STATUS_NOT_CONTROLLED);
    EXPECT_EQ(controller.event->referenceCount(), 2);
    EXPECT_EQ(kshim::KPool::instance().bytesUnder(DRIVER_POOL_TAG), before);
    // A count of ranges that the input cannot carry changes nothing.
    std::vector<uint8_t> crafted(ActivateRequest::MIN_LENGTH);
    ActivateRequest{controller.handle, 0}.write(crafted.data(), {}, false);
    // Overwrites the count of ranges in an otherwise valid request of minimum length. At 8 bytes a
    // range, 0x40000002 ranges take 0x200000010 bytes, which cut to 32 bits is just 16, so a
    // length computed in 32 bits would look small.
    little_endian::put32(crafted.data() + 8, 0x40000002);
    EXPECT_EQ(controller.request(IOCTL_CMD_ACTIVATE_DRIVER, crafted, 0).status, STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(loaded.globals->g_got_control, 0u);
}

// Activates twice with the same event. The count stays at 3, not 4, because the reference from the
// first activation is given up, and the ranges are replaced: one remains, not three.
TEST(ControlRequest, ActivatingAgainReplacesTheEventAndTheRanges) {
    LoadedGlobals loaded;
    Controller controller(loaded);
    ASSERT_EQ(controller.activate({{1, 2}, {3, 4}}), STATUS_SUCCESS);
    ASSERT_EQ(controller.activate({{5, 6}}), STATUS_SUCCESS);
    EXPECT_EQ(controller.event->referenceCount(), 3);
    ASSERT_EQ(loaded.globals->exception_count, 1u);
    EXPECT_EQ(loaded.globals->exceptions[0], (ExceptionRange{5, 6}));
    // Ends control directly, without a request, before the controller and the globals go away.
    inactivate_driver(loaded.globals.get());
}

// Sends requests that must be refused before they have any effect. A refusal has to report zero
// bytes returned as well as the right status.
TEST(ControlRequest, UnknownCodesAndWrongLengthsAreRefusedWithNothingReturned) {
    LoadedGlobals loaded;
    Controller controller(loaded);
    struct Case {
        uint32_t code;
        size_t input;
        uint32_t output;
        NTSTATUS status;
    };
    // The lengths lie just beside accepted ones. Policy info is tried with 83 and 85 bytes of
    // output, around 84, so the size must match exactly and a larger buffer is refused too. The
    // status query is one byte short first on input, then on output.
    const Case cases[] = {
        {zoclient_code(0x811), 0, 0, STATUS_NOT_SUPPORTED},
        {0x12345678, 16, 16, STATUS_NOT_SUPPORTED},
        {IOCTL_CMD_GET_POLICY_INFO, 0, 83, STATUS_INFO_LENGTH_MISMATCH},
        {IOCTL_CMD_GET_POLICY_INFO, 0, 85, STATUS_INFO_LENGTH_MISMATCH},
        {IOCTL_CMD_QUERY_STATUS, 3, 4, STATUS_INFO_LENGTH_MISMATCH},
        {IOCTL_CMD_QUERY_STATUS, 4, 3, STATUS_INFO_LENGTH_MISMATCH},
        {IOCTL_CMD_ACTIVATE_DRIVER, 23, 0, STATUS_INFO_LENGTH_MISMATCH},
    };
    for (const Case& c : cases) {
        const Controller::Answer answer = controller.request(c.code, std::vector<uint8_t>(c.input), c.output);
        EXPECT_EQ(answer.status, c.status) << std::hex << c.code;
        EXPECT_EQ(answer.returned, 0u) << std::hex << c.code;
    }
    // The activation with 23 bytes was among the cases, so this shows that it did not take
    // control.
    EXPECT_EQ(loaded.globals->g_got_control, 0u);
    // Calls the request function directly to pass a null buffer. The output length of 84 is not
    // enough on its own: without a buffer the request is still refused.
    uint32_t length = 0;
    EXPECT_EQ(
        process_ioctl_request(loaded.globals.get(), IOCTL_CMD_GET_POLICY_INFO, nullptr, &length, 84, false),
        STATUS_INFO_LENGTH_MISMATCH);
}

// Goes through the three answers in turn: uncontrolled gives a full record with notControlled set,
// controlled with nothing held gives success with zero bytes, and a held request gives a full
// record describing it. A caller must therefore look at the returned length before reading the
// record.
TEST(ControlRequest, PolicyInfoSaysNotControlledWithoutAControllerAndNothingWhenNoneIsHeld) {
    LoadedGlobals loaded;
    Controller controller(loaded);
    Controller::Answer answer = controller.request(IOCTL_CMD_GET_POLICY_INFO, {}, PolicyInfo::SIZE);
    EXPECT_EQ(answer.status, STATUS_SUCCESS);
    EXPECT_EQ(answer.returned, PolicyInfo::SIZE);
    // The whole record is compared, so a field other than notControlled that differs from its
    // default would fail the test.
    PolicyInfo notControlled;
    notControlled.notControlled = 1;
    EXPECT_EQ(PolicyInfo::read(answer.buffer.data()), notControlled);
    ASSERT_EQ(controller.activate(), STATUS_SUCCESS);
    answer = controller.request(IOCTL_CMD_GET_POLICY_INFO, {}, PolicyInfo::SIZE);
    EXPECT_EQ(answer.status, STATUS_SUCCESS);
    EXPECT_EQ(answer.returned, 0u);
    loaded.hold(0x0A000005, 80);
    answer = controller.request(IOCTL_CMD_GET_POLICY_INFO, {}, PolicyInfo::SIZE);
    EXPECT_EQ(answer.returned, PolicyInfo::SIZE);
    EXPECT_EQ(PolicyInfo::read(answer.buffer.data()).remotePort, 80u);
    // Ending control must answer the request that is still held, and do so once.
    inactivate_driver(loaded.globals.get());
    EXPECT_EQ(resumedRequests().size(), 1u);
}

TEST(ControlRequest, TenSecondsWithoutAControlRequestEndControl) {
    LoadedGlobals loaded;
    Controller controller(loaded);
    ASSERT_EQ(controller.activate(), STATUS_SUCCESS);
    // Just short of the limit. The query that follows restarts the count, so after the second 9.9
    // s the driver is still controlled although 19.8 s have passed since activation.
    loaded.advanceSeconds(9.9);
    EXPECT_EQ(controller.queryStatus(), QUERY_STATUS_CONTROLLED); // and starts the 10 s again
    loaded.advanceSeconds(9.9);
    // Read from the globals, because asking through queryStatus() would restart the ten seconds.
    EXPECT_EQ(loaded.globals->g_got_control, CONTROLLER_PID);
    loaded.hold(0x0A000005, 80);
    // Now 10.1 s have passed since the last query, which is over the limit even though the request
    // itself was held for only 0.2 s.
    loaded.advanceSeconds(0.2);
    EXPECT_EQ(loaded.globals->g_got_control, 0u);
    ASSERT_EQ(resumedRequests().size(), 1u);
    // The held request was not redirected, so losing the controller lets it through, and it is
    // resumed as answered, not as canceled.
    EXPECT_EQ(resumedRequests()[0].decision, DECISION_ACCEPT);
    EXPECT_FALSE(resumedRequests()[0].canceled);
    EXPECT_EQ(controller.event->referenceCount(), 2);
    loaded.advanceSeconds(60); // neither the timer nor the cleaner runs again
    EXPECT_EQ(resumedRequests().size(), 1u);
    EXPECT_EQ(controller.queryStatus(), QUERY_STATUS_NOT_CONTROLLED);
}

// Covers the rule that what was redirected is rejected when control ends, while the rest is
// accepted. It is checked for held requests and for listed connections, because the two are marked
// differently.
TEST(ControlRequest, InactivationRejectsRedirectedRequestsAndConnections) {
    LoadedGlobals loaded;
    DriverGlobals* g = loaded.globals.get();
    Controller controller(loaded);
    ASSERT_EQ(controller.activate(), STATUS_SUCCESS);
    ObjectHolder* plain = loaded.hold(0x0A000005, 80);
    ObjectHolder* redirected = loaded.hold(0x0A000006, 443);
    static_cast<PendingIrpObject*>(redirected->object_)->remote_rewrite_address = 0x7F000001;
    static_cast<PendingIrpObject*>(redirected->object_)->remote_rewrite_port = 8443;
    // Shown and wire addresses are equal, so this connection is not redirected. It starts as
    // rejected and checked, so that both the change to accept and the reset of the checked mark
    // can be seen.
    ObjectTableEntry asked;
    asked.remote_shown = asked.remote_wire = {0x0A000007, 80};
    asked.decision = DECISION_REJECT;
    asked.checked_decision_ = 1;
    // Here the shown address differs from the wire address, which marks the connection as
    // redirected. It starts as accepted so that the change to reject is visible.
    ObjectTableEntry rewritten;
    rewritten.remote_shown = {0x0A000008, 443};
    rewritten.remote_wire = {0x7F000001, 8443};
    rewritten.decision = DECISION_ACCEPT;
    loaded.lock();
    ASSERT_EQ(add_object(g->outgoing_tcp_list, &asked, LIST_OBJECT_TYPE_OT_ENTRY), STATUS_SUCCESS);
    ASSERT_EQ(add_object(g->incoming_udp_list, &rewritten, LIST_OBJECT_TYPE_OT_ENTRY), STATUS_SUCCESS);
    loaded.unlock();
    // Read before inactivation, since the holder should not be used once its request has been
    // resumed.
    const uint32_t plainId = static_cast<PendingIrpObject*>(plain->object_)->request_id;
    inactivate_driver(g);
    // Two, not four: the listed connections get a new decision but have no request to resume.
    ASSERT_EQ(resumedRequests().size(), 2u);
    EXPECT_EQ(resumedRequests()[0].request_id, plainId); // oldest first
    EXPECT_EQ(resumedRequests()[0].decision, DECISION_ACCEPT);
    EXPECT_EQ(resumedRequests()[1].decision, DECISION_REJECT);
    EXPECT_EQ(asked.decision, DECISION_ACCEPT);
    EXPECT_EQ(asked.checked_decision_, 0);
    EXPECT_EQ(rewritten.decision, DECISION_REJECT);
    // The entries are local variables, so their holders must leave the lists before the test
    // returns, or the lists would point at dead objects. The lists are changed under the lock.
    loaded.lock();
    delete_holder(g->outgoing_tcp_list, get_first_object(g->outgoing_tcp_list));
    delete_holder(g->incoming_udp_list, get_first_object(g->incoming_udp_list));
    loaded.unlock();
}

} // namespace
} // namespace zoclient::test
