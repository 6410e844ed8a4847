// test-label: unit
// A packet of a redirected flow is absorbed while, on another processor, the controller activates
// the driver again and the same flow connects anew, which frees the flow's record. That connect
// runs at the worst moment it can: as soon as the driver allocates the packet's entry, unless the
// driver holds its lock then, in which case it runs once the lock is free. The entry never points
// at a freed record (AddressSanitizer halts on the read otherwise).
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/core/WfpGlobals.h"
#include "support/ControlledDriver.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace {

using namespace zoclient::fixture;
using namespace zoclient::wfp::test;
using namespace kshim;

struct MeanwhileCase {
    const char* name;
    uint16_t layerId; // where the flow's packet comes
};

void PrintTo(const MeanwhileCase& c, std::ostream* out) {
    *out << c.name;
}

class WfpRecordFreedMeanwhile : public ControlledDriver, public ::testing::WithParamInterface<MeanwhileCase> {
protected:
    void TearDown() override { KPool::instance().observeAllocations({}); }

    // The other processor: a re-activation, then the flow's connect, which finds its record stale.
    void reactivateAndConnect() {
        ASSERT_EQ(controller.control(IOCTL_CMD_INACTIVATE_DRIVER, {}, 0), 0u);
        ASSERT_EQ(controller.activate(), 0u);
        ASSERT_TRUE(connect(ends));
    }

    const zoclient::wfp::test::FlowEnds ends{17, {ipv4(10, 0, 0, 5), 5353}, {ipv4(10, 20, 0, 9), 53}, 77};
};

TEST_P(WfpRecordFreedMeanwhile, TheAbsorbedPacketsEntryNeverPointsAtAFreedRecord) {
    ASSERT_TRUE(connect(ends));
    const std::optional<PolicyInfo> first = controller.nextRequest();
    ASSERT_TRUE(first);
    ASSERT_EQ(controller.answer(redirectAnswer(*first)), 0u);

    bool armed = true;
    bool ran = false;
    KPool::instance().observeAllocations([&](uint32_t tag) {
        if (!armed || tag != zoclient::wfp::WFP_POOL_TAG)
            return;
        armed = false;
        if (loaded.globals()->lock.heldByCurrentThread())
            return;
        ran = true;
        reactivateAndConnect();
    });
    const Ipv4Packet datagram = packetOf(ends, {'a', 'g', 'a', 'i', 'n'});
    const auto out = loaded.engine.classifyAt(GetParam().layerId, valuesOf(ends, GetParam().layerId),
                                              metadataOf(ends, 8), datagram.bytes());
    KPool::instance().observeAllocations({});
    ASSERT_TRUE(out);
    EXPECT_FALSE(armed); // the packet was absorbed into an entry
    if (!ran)
        reactivateAndConnect();
    // The new connect is asked for afresh.
    const std::optional<PolicyInfo> again = controller.nextRequest();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->localPort, ends.local.port);
}

INSTANTIATE_TEST_SUITE_P(Layers, WfpRecordFreedMeanwhile,
                         ::testing::Values(MeanwhileCase{"Connect", FWPS_LAYER_ALE_AUTH_CONNECT_V4},
                                           MeanwhileCase{"Send", FWPS_LAYER_OUTBOUND_TRANSPORT_V4}),
                         [](const ::testing::TestParamInfo<MeanwhileCase>& info) { return info.param.name; });

} // namespace
