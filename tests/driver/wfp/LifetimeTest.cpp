// test-label: unit
// What the driver holds over time: every allocation of the load may fail and leave nothing, idle
// records age away on the simulated clock, held requests are given up, and unload frees all.
#include "driver/common/AddressMapping.h"
#include "driver/common/ConnectionInfo.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/timers/RequestCleaner.h"
#include "support/ControlledDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace zoclient::fixture;
using namespace zoclient::wfp::test;
using namespace kshim;

TEST(WfpLifetime, AFailureAtEachAllocationOfTheLoadLeavesNothing) {
    bool loadedOnce = false;
    for (uint64_t k = 1; k < 64 && !loadedOnce; ++k) {
        LoadedWfpDriver loaded(true, k);
        if (loaded.loaded()) {
            loadedOnce = true; // the k-th allocation came after the load
            continue;
        }
        EXPECT_EQ(loaded.loadStatus, STATUS_INSUFFICIENT_RESOURCES) << k;
        EXPECT_EQ(loaded.unload(), 0u) << k;
        EXPECT_TRUE(loaded.engine.addedFilters().empty()) << k;
        EXPECT_TRUE(loaded.engine.registeredCallouts().empty()) << k;
        EXPECT_EQ(loaded.engine.injectionHandleCount(), 0u) << k;
    }
    EXPECT_TRUE(loadedOnce);
}

class WfpDeadlines : public ControlledDriver {
protected:
    // Whole milliseconds on, the controller kept active so that lookups run.
    void advanceMilliseconds(int64_t milliseconds) {
        for (int64_t left = milliseconds; left > 0; left -= 5000) {
            loaded.clockScope.clock.advance(std::min<int64_t>(left, 5000) * 10000);
            controller.queryStatus();
        }
    }
};

// The cleaner gives a request up once it is 30 s old, not 1 ms before. Run by hand, the cleaner
// first puts the request before its own holder; its timer then stays 30 s after its last run.
TEST_F(WfpDeadlines, AHeldRequestIsGivenUpAtExactly30Seconds) {
    ASSERT_TRUE(connect({6, {ipv4(10, 0, 0, 5), 40000}, {ipv4(10, 20, 0, 1), 80}}));
    zoclient::wfp::run_request_cleaner(loaded.globals());
    advanceMilliseconds(29999);
    zoclient::wfp::run_request_cleaner(loaded.globals());
    EXPECT_EQ(loaded.engine.reclassifiedCount(), 0u);
    advanceMilliseconds(1);
    zoclient::wfp::run_request_cleaner(loaded.globals());
    EXPECT_EQ(loaded.engine.reclassifiedCount(), 1u);
}

class WfpAging : public WfpDeadlines {
protected:
    void addMapping() { ControlledDriver::addMapping(udpMapping(), IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS); }

    // A datagram of the mapping's flow at the outbound transport layer: a lookup that matches.
    void matchMapping() {
        const zoclient::wfp::test::FlowEnds reply{
            17, {ipv4(127, 0, 0, 1), 11250}, {ipv4(127, 0, 0, 1), 5353}};
        loaded.engine.classifyAt(FWPS_LAYER_OUTBOUND_TRANSPORT_V4,
                                 valuesOf(reply, FWPS_LAYER_OUTBOUND_TRANSPORT_V4), metadataOf(reply, 8));
    }

    bool mappingExists() { return walk(CONNECTION_LIST_OUTGOING_UDP).key != 0; }
};

TEST_F(WfpAging, AMappingNoPacketMatchedIsGoneAtTheNextAgingRun) {
    loaded.advanceSeconds(100);
    addMapping();
    ASSERT_TRUE(mappingExists());
    loaded.advanceSeconds(199);
    EXPECT_TRUE(mappingExists());
    loaded.advanceSeconds(1); // the aging run at 300 s
    EXPECT_FALSE(mappingExists());
}

TEST_F(WfpAging, AMatchedRecordGoesAtTheFirstRunMoreThan600SecondsAfterItsLastMatch) {
    addMapping();
    loaded.advanceSeconds(9); // still active: the lookup runs
    matchMapping();           // idle until 609 s
    loaded.advanceSeconds(591);
    EXPECT_TRUE(mappingExists()); // the run at 600 s comes before its deadline
    loaded.advanceSeconds(299);
    EXPECT_TRUE(mappingExists());
    loaded.advanceSeconds(1); // the run at 900 s
    EXPECT_FALSE(mappingExists());
}

// A run exactly at a record's idle deadline takes it; a run 1 ms before the deadline keeps it.
class WfpAgingEdge : public WfpAging, public ::testing::WithParamInterface<int64_t> {};

TEST_P(WfpAgingEdge, TheRunAt900SecondsTakesARecordIdleUntilThenOnly) {
    const int64_t lastMatch = GetParam(); // ms after the load; idle until 600 s after it
    addMapping();
    advanceMilliseconds(295000);
    matchMapping(); // kept past the run at 300 s
    advanceMilliseconds(lastMatch - 295000);
    matchMapping();
    advanceMilliseconds(900000 - lastMatch); // the runs at 600 s and 900 s
    EXPECT_EQ(mappingExists(), lastMatch != 300000);
}

INSTANTIATE_TEST_SUITE_P(LastMatch, WfpAgingEdge, ::testing::Values(300000, 300001));

TEST_F(WfpAging, UnloadFreesHeldAnsweredAndMappedRecords) {
    addMapping();
    for (uint16_t port : {40000, 40001}) {
        connect({6, {ipv4(10, 0, 0, 5), port}, {ipv4(10, 20, 0, 1), 80}});
    }
    ASSERT_EQ(controller.answer(controller.nextRequest()->requestId, 1), 0u);
    EXPECT_GT(KPool::instance().bytesUnder(zoclient::wfp::WFP_POOL_TAG), 0u);
    controller.io.close();
    EXPECT_EQ(loaded.unload(), 0u);
}

} // namespace
