// test-label: unit
// Packets a real stack does not deliver, on a redirected flow: header sizes the packet does not
// hold are never copied or checksummed past its end, and the packet is not injected.
#include "support/ControlledDriver.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using namespace zoclient::fixture;
using namespace zoclient::wfp::test;
using namespace kshim;

const IpEndpoint malformedSender{ipv4(10, 0, 0, 5), 40000};
const IpEndpoint malformedPeer{ipv4(10, 20, 0, 1), 80};

struct MalformedCase {
    const char* name;
    uint8_t protocol;
    // The flow's packet, mangled; sent at the connect layer (UDP's first datagram) or after the
    // redirect at the outbound transport layer.
    bool atConnect;
    uint8_t flags;
    std::vector<uint8_t> payload;
    std::function<void(std::vector<uint8_t>&)> mangle;
};

void PrintTo(const MalformedCase& c, std::ostream* out) {
    *out << c.name;
}

class WfpMalformedPacket : public ControlledDriver, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(WfpMalformedPacket, IsNotInjected) {
    const MalformedCase& c = GetParam();
    const zoclient::wfp::test::FlowEnds ends{c.protocol, malformedSender, malformedPeer};
    Ipv4Packet packet = packetOf(ends, c.payload);
    packet.flags = c.flags;
    std::vector<uint8_t> bytes = packet.bytes();
    c.mangle(bytes);
    const uint32_t transportHeader = c.protocol == 6 ? 20 : 8;
    if (c.atConnect) {
        ASSERT_TRUE(loaded.engine.connect(valuesOf(ends, FWPS_LAYER_ALE_AUTH_CONNECT_V4),
                                          metadataOf(ends, transportHeader), bytes));
    } else {
        ASSERT_TRUE(connect(ends));
    }
    const std::optional<PolicyInfo> held = controller.nextRequest();
    ASSERT_TRUE(held);
    ASSERT_EQ(controller.answer(redirectAnswer(*held)), 0u);
    if (!c.atConnect) {
        ASSERT_TRUE(loaded.engine.classifyAt(FWPS_LAYER_OUTBOUND_TRANSPORT_V4,
                                             valuesOf(ends, FWPS_LAYER_OUTBOUND_TRANSPORT_V4),
                                             metadataOf(ends, transportHeader), bytes));
    }
    EXPECT_TRUE(loaded.engine.takeInjected().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WfpMalformedPacket,
    ::testing::Values(
        // An IP header of 8 bytes: its checksum would run from byte 12 to before byte 8.
        MalformedCase{"IpHeaderUnder12",
                      17,
                      false,
                      0,
                      {'q', 'u', 'e', 'r', 'y'},
                      [](std::vector<uint8_t>& bytes) { bytes[0] = 0x42; }},
        // The segment that carries the redirect header says its TCP header is 60 bytes; it has 20.
        MalformedCase{"TcpHeaderLongerThanThePacket",
                      6,
                      false,
                      TCP_ACK,
                      {},
                      [](std::vector<uint8_t>& bytes) { bytes[32] = 0xF0; }},
        // A first datagram of 4 bytes after its IP header, under a UDP header's 8.
        MalformedCase{"FirstDatagramShorterThanItsHeader",
                      17,
                      true,
                      0,
                      {},
                      [](std::vector<uint8_t>& bytes) {
                          bytes.resize(24);
                          bytes[2] = 0;
                          bytes[3] = 24;
                      }}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

} // namespace
