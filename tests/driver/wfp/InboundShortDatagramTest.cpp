// test-label: unit
// Datagrams of a redirected flow absorbed at the inbound transport layer, where the data starts
// after the transport header: the re-injected copy starts at the IP header, whatever the payload's
// length, down to none.
#include "fixtures/driver/wfp/Ipv4Packet.h"
#include "support/ControlledDriver.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zoclient::fixture;
using namespace zoclient::wfp::test;
using namespace kshim;

class WfpInboundDatagram : public ControlledDriver, public ::testing::WithParamInterface<size_t> {};

TEST_P(WfpInboundDatagram, IsInjectedFromItsIpHeaderOn) {
    const zoclient::wfp::test::FlowEnds flow{17, {ipv4(10, 0, 0, 5), 5353}, {ipv4(10, 20, 0, 9), 53}};
    ASSERT_TRUE(connect(flow));
    const std::optional<PolicyInfo> held = controller.nextRequest();
    ASSERT_TRUE(held);
    ASSERT_EQ(controller.answer(redirectAnswer(*held)), 0u);
    // From the peer to the application.
    Ipv4Packet datagram = packetOf(flow, std::vector<uint8_t>(GetParam(), 0x5A));
    std::swap(datagram.source, datagram.destination);
    FWPS_INCOMING_VALUES values = valuesOf(flow, FWPS_LAYER_INBOUND_TRANSPORT_V4);
    values.interfaceIndex = 7;
    values.subInterfaceIndex = 3;
    // A datagram to the peer's address first, so that its interface is known for the re-injection.
    FWPS_INCOMING_VALUES toPeer = values;
    toPeer.localAddress = flow.remote.address;
    toPeer.localPort = 1;
    loaded.engine.classifyAt(FWPS_LAYER_INBOUND_TRANSPORT_V4, toPeer, metadataOf(flow, 8), datagram.bytes());
    const auto out = loaded.engine.classifyAt(FWPS_LAYER_INBOUND_TRANSPORT_V4, values, metadataOf(flow, 8),
                                              datagram.bytes());
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->flags & FWPS_CLASSIFY_OUT_FLAG_ABSORB);
    const std::vector<InjectedPacket> injected = loaded.engine.takeInjected();
    ASSERT_EQ(injected.size(), 1u);
    EXPECT_TRUE(injected[0].receive);
    EXPECT_EQ(injected[0].interfaceIndex, 7u);
    ASSERT_EQ(injected[0].bytes.size(), 28 + GetParam());
    EXPECT_EQ(injected[0].bytes[0], 0x45);
    std::string fault;
    const std::optional<Ipv4Packet> packet = Ipv4Packet::parse(injected[0].bytes, &fault);
    ASSERT_TRUE(packet);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(packet->payload, datagram.payload);
}

// Payloads of 4 bytes and less made the engine's data start on the UDP header.
INSTANTIATE_TEST_SUITE_P(PayloadBytes, WfpInboundDatagram, ::testing::Values(0, 2, 4, 5, 12));

} // namespace
