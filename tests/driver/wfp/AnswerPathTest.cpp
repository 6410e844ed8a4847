// test-label: unit
// Which connects the WFP build holds and asks for, and what an answer does to them: the cleaner's
// own place in the request list is no request, a redirect needs both rewrites, a connect whose
// transport header is too short to copy is pended, and only loopback to loopback passes unasked.
#include "driver/kshim/base/NtStatus.h"
#include "fixtures/driver/wfp/Ipv4Packet.h"
#include "support/ControlledDriver.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace {

using namespace zoclient::fixture;
using namespace zoclient::wfp::test;
using namespace kshim;

const IpEndpoint answeredApplication{ipv4(10, 0, 0, 5), 40000};
const IpEndpoint answeredRemote{ipv4(10, 20, 0, 1), 80};

class WfpAnswerPath : public ControlledDriver {};

// Right after load, id 1 belongs to the cleaner's entry, so an answer naming it must end in
// STATUS_NOT_FOUND rather than be applied to that entry as if it were a connect.
TEST_F(WfpAnswerPath, AnAnswerForTheCleanersIdRightAfterLoadFindsNoRequest) {
    EXPECT_NE(controller.answer(1, 1), 0u);
    EXPECT_EQ(controller.io.lastStatus, STATUS_NOT_FOUND);
    // The list is whole: a connect held now is answered.
    ASSERT_TRUE(connect({6, answeredApplication, answeredRemote}));
    const std::optional<PolicyInfo> held = controller.nextRequest();
    ASSERT_TRUE(held);
    EXPECT_EQ(controller.answer(held->requestId, 1), 0u);
    // Accepting the held connect has it classified again, exactly once.
    EXPECT_EQ(loaded.engine.reclassifiedCount(), 1u);
}

// A local rewrite with its address, its port or both left at zero, which makes the redirect
// incomplete.
struct LocalRewriteCase {
    const char* name;
    IpEndpoint localRewrite;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const LocalRewriteCase& c, std::ostream* out) {
    *out << c.name;
}

class WfpIncompleteLocalRewrite : public ControlledDriver,
                                  public ::testing::WithParamInterface<LocalRewriteCase> {};

// Answers a held connect with an incomplete redirect, then sends the flow's SYN through the
// outbound transport layer to see whether it is rewritten.
TEST_P(WfpIncompleteLocalRewrite, LeavesTheFlowAsItIs) {
    const zoclient::wfp::test::FlowEnds flow{6, answeredApplication, answeredRemote};
    ASSERT_TRUE(connect(flow));
    const std::optional<PolicyInfo> held = controller.nextRequest();
    ASSERT_TRUE(held);
    // Starting from the usual redirect means that only the local half differs from an answer that
    // would take effect.
    PolicyInfo answer = redirectAnswer(*held);
    answer.localRewriteAddress = GetParam().localRewrite.address;
    answer.localRewritePort = GetParam().localRewrite.port;
    ASSERT_EQ(controller.answer(answer), 0u);
    Ipv4Packet syn = packetOf(flow);
    syn.flags = TCP_SYN;
    const auto out = loaded.engine.classifyAt(FWPS_LAYER_OUTBOUND_TRANSPORT_V4,
                                              valuesOf(flow, FWPS_LAYER_OUTBOUND_TRANSPORT_V4),
                                              metadataOf(flow, 20), syn.bytes());
    ASSERT_TRUE(out);
    // Permit without absorb, together with an empty injection list, shows that the original packet
    // goes on and no rewritten copy replaces it.
    EXPECT_EQ(out->actionType, FWP_ACTION_PERMIT);
    EXPECT_FALSE(out->flags & FWPS_CLASSIFY_OUT_FLAG_ABSORB);
    EXPECT_TRUE(loaded.engine.takeInjected().empty());
}

INSTANTIATE_TEST_SUITE_P(Rewrites, WfpIncompleteLocalRewrite,
                         ::testing::Values(LocalRewriteCase{"NoAddress", {0, 40000}},
                                           LocalRewriteCase{"NoPort", {ipv4(10, 200, 0, 2), 0}},
                                           LocalRewriteCase{"None", {0, 0}}),
                         [](const ::testing::TestParamInfo<LocalRewriteCase>& info) {
                             return info.param.name;
                         });

// The header size reported in the metadata, and whether the driver must pend the connect because
// it cannot keep the datagram.
struct TransportHeaderCase {
    const char* name;
    uint32_t transportHeaderSize;
    bool pended;
};

void PrintTo(const TransportHeaderCase& c, std::ostream* out) {
    *out << c.name;
}

class WfpConnectTransportHeader : public ControlledDriver,
                                  public ::testing::WithParamInterface<TransportHeaderCase> {};

// A UDP connect brings its first datagram: kept for re-injection when its header can be copied,
// the connect pended otherwise.
TEST_P(WfpConnectTransportHeader, UnderEightBytesIsPendedAndCompletesWhenAnswered) {
    // Protocol 17 is UDP, whose header is 8 bytes long; that is the size the cases lie around.
    const zoclient::wfp::test::FlowEnds flow{17, {ipv4(10, 0, 0, 5), 5353}, {ipv4(10, 20, 0, 9), 53}};
    const Ipv4Packet datagram = packetOf(flow, {'q', 'u', 'e', 'r', 'y'});
    const auto out =
        loaded.engine.connect(valuesOf(flow, FWPS_LAYER_ALE_AUTH_CONNECT_V4),
                              metadataOf(flow, GetParam().transportHeaderSize), datagram.bytes());
    ASSERT_TRUE(out);
    // Both ways of holding look the same to the engine's caller, a block with absorb; only the
    // pended count tells them apart.
    EXPECT_EQ(out->actionType, FWP_ACTION_BLOCK);
    EXPECT_TRUE(out->flags & FWPS_CLASSIFY_OUT_FLAG_ABSORB);
    EXPECT_EQ(loaded.engine.pendedCount(), GetParam().pended ? 1u : 0u);
    const std::optional<PolicyInfo> held = controller.nextRequest();
    ASSERT_TRUE(held);
    ASSERT_EQ(controller.answer(redirectAnswer(*held)), 0u);
    EXPECT_EQ(loaded.engine.pendedCount(), 0u);
    // A pended connect is completed by the answer and so classified again. A kept datagram needs
    // no second classification, because the driver injects it itself.
    EXPECT_EQ(loaded.engine.reclassifiedCount(), GetParam().pended ? 1u : 0u);
    // The kept datagram goes to the listener; a pended connect's comes again after it.
    EXPECT_EQ(loaded.engine.takeInjected().size(), GetParam().pended ? 0u : 1u);
}

// Seven and eight sit on either side of the limit, so a comparison that is off by one fails here.
INSTANTIATE_TEST_SUITE_P(Sizes, WfpConnectTransportHeader,
                         ::testing::Values(TransportHeaderCase{"None", 0, true},
                                           TransportHeaderCase{"Seven", 7, true},
                                           TransportHeaderCase{"Eight", 8, false}),
                         [](const ::testing::TestParamInfo<TransportHeaderCase>& info) {
                             return info.param.name;
                         });

// The two ends of a connect, and whether the controller must be asked about it.
struct LoopbackCase {
    const char* name;
    IpEndpoint local;
    IpEndpoint remote;
    bool asked;
};

void PrintTo(const LoopbackCase& c, std::ostream* out) {
    *out << c.name;
}

class WfpLoopbackConnect : public ControlledDriver, public ::testing::WithParamInterface<LoopbackCase> {};

TEST_P(WfpLoopbackConnect, PassesUnaskedOnlyWhenBothEndsAre127001) {
    const auto out = connect({6, GetParam().local, GetParam().remote});
    ASSERT_TRUE(out);
    // An asked connect is blocked for now, since its answer can only come later.
    EXPECT_EQ(out->actionType, GetParam().asked ? FWP_ACTION_BLOCK : FWP_ACTION_PERMIT);
    // Checked in both directions: a passed connect must leave no request behind, and a blocked one
    // must have made one.
    EXPECT_EQ(controller.nextRequest().has_value(), GetParam().asked);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WfpLoopbackConnect,
    ::testing::Values(
        LoopbackCase{"BothLoopback", {ipv4(127, 0, 0, 1), 40000}, {ipv4(127, 0, 0, 1), 8080}, false},
        LoopbackCase{
            "ToAnotherLoopbackAddress", {ipv4(127, 0, 0, 1), 40000}, {ipv4(127, 0, 0, 2), 8080}, true},
        LoopbackCase{"FromAnInterfaceAddress", {ipv4(10, 0, 0, 5), 40000}, {ipv4(127, 0, 0, 1), 8080}, true},
        LoopbackCase{"FromLoopbackOutwards", {ipv4(127, 0, 0, 1), 40000}, {ipv4(10, 20, 0, 1), 80}, true}),
    [](const ::testing::TestParamInfo<LoopbackCase>& info) { return info.param.name; });

} // namespace
