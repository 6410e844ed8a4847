// test-label: unit
// An inbound connection held at the accept layer: its first packet is kept until the answer and
// then received again on the interface its address arrived on.
#include "fixtures/driver/wfp/Ipv4Packet.h"
#include "support/ControlledDriver.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace zoclient::fixture;
using namespace zoclient::wfp::test;
using namespace kshim;

class WfpAccept : public ControlledDriver {
protected:
    // A peer's SYN to the application's listening socket, as the application's side sees it.
    const FlowEnds inbound{6, {ipv4(10, 0, 0, 5), 8080}, {ipv4(10, 30, 0, 7), 51000}, 2020};

    std::vector<uint8_t> syn() const {
        Ipv4Packet packet;
        packet.source = inbound.remote;
        packet.destination = inbound.local;
        packet.flags = TCP_SYN;
        return packet.bytes();
    }

    std::optional<FWPS_CLASSIFY_OUT> classify(uint16_t layer) {
        FWPS_INCOMING_VALUES values = valuesOf(inbound, layer);
        values.interfaceIndex = 7;
        values.subInterfaceIndex = 3;
        return loaded.engine.classifyAt(layer, values, metadataOf(inbound, 20), syn());
    }
};

TEST_F(WfpAccept, TheHeldFirstPacketIsReceivedOnItsInterfaceOnceAccepted) {
    // The inbound transport layer sees the packet first and learns its address's interface.
    const auto transport = classify(FWPS_LAYER_INBOUND_TRANSPORT_V4);
    ASSERT_TRUE(transport);
    EXPECT_EQ(transport->actionType, FWP_ACTION_PERMIT);
    const auto accept = classify(FWPS_LAYER_ALE_AUTH_RECV_ACCEPT_V4);
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->actionType, FWP_ACTION_BLOCK);
    EXPECT_TRUE(accept->flags & FWPS_CLASSIFY_OUT_FLAG_ABSORB);
    EXPECT_EQ(accept->rights & FWPS_RIGHT_ACTION_WRITE, 0u);
    const std::optional<PolicyInfo> held = controller.nextRequest();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->direction, 1u);
    EXPECT_EQ(held->processId, 2020u);
    EXPECT_EQ(loaded.engine.waiting(0, 7, 3), 0u);
    ASSERT_EQ(controller.answer(held->requestId, 1), 0u);
    EXPECT_EQ(loaded.engine.waiting(0, 7, 3), 1u);
    const std::vector<InjectedPacket> injected = loaded.engine.takeInjected();
    ASSERT_EQ(injected.size(), 1u);
    EXPECT_TRUE(injected[0].receive);
    std::string fault;
    const std::optional<Ipv4Packet> packet = Ipv4Packet::parse(injected[0].bytes, &fault);
    ASSERT_TRUE(packet);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(packet->destination, inbound.local);
    EXPECT_EQ(packet->source, inbound.remote);
}

TEST_F(WfpAccept, ARejectedInboundConnectionDropsItsPacket) {
    classify(FWPS_LAYER_INBOUND_TRANSPORT_V4);
    ASSERT_TRUE(classify(FWPS_LAYER_ALE_AUTH_RECV_ACCEPT_V4));
    const std::optional<PolicyInfo> held = controller.nextRequest();
    ASSERT_TRUE(held);
    ASSERT_EQ(controller.answer(held->requestId, 2), 0u);
    EXPECT_TRUE(loaded.engine.takeInjected().empty());
    // The flow's next accept is blocked at once.
    const auto again = classify(FWPS_LAYER_ALE_AUTH_RECV_ACCEPT_V4);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->actionType, FWP_ACTION_BLOCK);
    EXPECT_FALSE(again->flags & FWPS_CLASSIFY_OUT_FLAG_ABSORB);
}

} // namespace
