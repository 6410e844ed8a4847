// test-label: unit
// What the classify functions leave alone or let pass before they look for a flow, and how they
// write a block back.
#include "driver/wfp/classify/Classify.h"
#include "support/ControlledDriver.h"

#include <gtest/gtest.h>

namespace {

using namespace zoclient::fixture;
using namespace zoclient::wfp::test;
using namespace kshim;

struct GuardCase {
    const char* name;
    uint8_t protocol;
    NL_ADDRESS_TYPE localType;
    uint32_t flags;
    uint32_t rights;
    FWP_ACTION_TYPE expected; // FWP_ACTION_CONTINUE: nothing written
};

class WfpConnectGuards : public ControlledDriver, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(WfpConnectGuards, AreNotHeld) {
    const GuardCase& c = GetParam();
    const zoclient::wfp::test::FlowEnds flow{
        c.protocol, {ipv4(10, 0, 0, 5), 40000}, {ipv4(10, 20, 0, 1), 80}};
    FWPS_INCOMING_VALUES values = valuesOf(flow, FWPS_LAYER_ALE_AUTH_CONNECT_V4);
    values.localAddressType = c.localType;
    values.flags = c.flags;
    FWPS_CLASSIFY_OUT out;
    out.rights = c.rights;
    FWPS_INCOMING_METADATA_VALUES metadata = metadataOf(flow);
    metadata.currentMetadataValues |= FWPS_METADATA_FIELD_COMPLETION_HANDLE;
    metadata.completionHandle = 99;
    // Straight to the callout, so that the case's rights reach it.
    const FWPS_FILTER filter;
    zoclient::wfp::callout_connect_classify(&values, &metadata, nullptr, nullptr, &filter, 0, &out);
    EXPECT_EQ(out.actionType, c.expected);
    EXPECT_FALSE(controller.nextRequest());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WfpConnectGuards,
    ::testing::Values(
        GuardCase{"NoWriteRight", 6, NlatUnicast, 0, 0, FWP_ACTION_CONTINUE},
        GuardCase{"AleClassifyRequired", 6, NlatUnicast, FWP_CONDITION_FLAG_REQUIRES_ALE_CLASSIFY,
                  FWPS_RIGHT_ACTION_WRITE, FWP_ACTION_CONTINUE},
        GuardCase{"NeitherTcpNorUdp", 1, NlatUnicast, 0, FWPS_RIGHT_ACTION_WRITE, FWP_ACTION_PERMIT},
        GuardCase{"Anycast", 6, NlatAnycast, 0, FWPS_RIGHT_ACTION_WRITE, FWP_ACTION_PERMIT},
        GuardCase{"Multicast", 17, NlatMulticast, 0, FWPS_RIGHT_ACTION_WRITE, FWP_ACTION_PERMIT},
        GuardCase{"Broadcast", 17, NlatBroadcast, 0, FWPS_RIGHT_ACTION_WRITE, FWP_ACTION_PERMIT},
        GuardCase{"Invalid", 6, NlatInvalid, 0, FWPS_RIGHT_ACTION_WRITE, FWP_ACTION_PERMIT}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

// A block of an answered flow keeps the write right unless the filter asks for it to be cleared.
class WfpBlockRight : public ControlledDriver, public ::testing::WithParamInterface<bool> {};

TEST_P(WfpBlockRight, IsClearedWhenTheFilterAsks) {
    const zoclient::wfp::test::FlowEnds flow{6, {ipv4(10, 0, 0, 5), 40000}, {ipv4(10, 20, 0, 1), 80}};
    ASSERT_TRUE(connect(flow));
    ASSERT_EQ(controller.answer(controller.nextRequest()->requestId, 2), 0u);
    loaded.engine.setFilterFlags(GetParam() ? FWPS_FILTER_FLAG_CLEAR_ACTION_RIGHT : 0);
    const auto out = connect(flow);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->actionType, FWP_ACTION_BLOCK);
    EXPECT_EQ((out->rights & FWPS_RIGHT_ACTION_WRITE) == 0, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Filters, WfpBlockRight, ::testing::Bool());

} // namespace
