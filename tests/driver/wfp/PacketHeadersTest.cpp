// test-label: unit
// The checksums the driver writes agree with the tests' own, and those the hardware is asked for
// are left to it.
#include "driver/wfp/inject/PacketHeaders.h"
#include "driver/kshim/wfp/NetBufferList.h"
#include "fixtures/driver/wfp/Ipv4Packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zoclient::fixture;

// Sends a loopback packet with both checksum fields cleared through fill_checksums and judges by
// what is still zero afterwards which fields were written. Each case pairs a protocol and an
// offload mask with the fields that must be filled. Where both are filled, the fixture's own
// parser must also find no fault, which ties the driver's arithmetic to the tests'.
struct OffloadCase {
    const char* name;
    uint8_t protocol;
    uint32_t offload;
    bool ipFilled;
    bool transportFilled;
};

class WfpChecksums : public ::testing::TestWithParam<OffloadCase> {};

TEST_P(WfpChecksums, FillWhatIsNotOffloaded) {
    const OffloadCase& c = GetParam();
    Ipv4Packet packet;
    packet.protocol = c.protocol;
    packet.source = {ipv4(127, 0, 0, 1), 40000};
    packet.destination = {ipv4(127, 0, 0, 1), 11238};
    packet.sequence = 0xFFFFFFF0;
    packet.flags = TCP_ACK;
    packet.payload = std::vector<uint8_t>(37, 0xA5); // odd, so the last byte is padded
    std::vector<uint8_t> bytes = packet.bytes();
    // After the 20-byte IP header, the checksum lies 16 bytes into a TCP header and 6 into a UDP
    // header: 20 + 16 = 36, 20 + 6 = 26.
    const size_t transportChecksum = c.protocol == 6 ? 36 : 26;
    // The fixture has already filled both fields, so they are cleared; a non-zero value below then
    // comes from fill_checksums.
    bytes[10] = bytes[11] = bytes[transportChecksum] = bytes[transportChecksum + 1] = 0;
    zoclient::wfp::fill_checksums(bytes.data(), 20, bytes.size(), c.offload);
    std::string fault;
    ASSERT_TRUE(Ipv4Packet::parse(bytes, &fault));
    const bool ipZero = bytes[10] == 0 && bytes[11] == 0;
    const bool transportZero = bytes[transportChecksum] == 0 && bytes[transportChecksum + 1] == 0;
    EXPECT_EQ(!ipZero, c.ipFilled);
    EXPECT_EQ(!transportZero, c.transportFilled);
    // A field left to the hardware stays zero, which the parser may report, so its verdict counts
    // when both are filled.
    if (c.ipFilled && c.transportFilled) {
        EXPECT_EQ(fault, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WfpChecksums,
    ::testing::Values(OffloadCase{"TcpAll", 6, 0, true, true}, OffloadCase{"UdpAll", 17, 0, true, true},
                      OffloadCase{"IpOffloaded", 6, kshim::NDIS_CHECKSUM_IP_OFFLOAD, false, true},
                      OffloadCase{"TcpOffloaded", 6, kshim::NDIS_CHECKSUM_TCP_OFFLOAD, true, false},
                      OffloadCase{"UdpOffloaded", 17, kshim::NDIS_CHECKSUM_UDP_OFFLOAD, true, false},
                      OffloadCase{"TcpBitLeavesUdp", 17, kshim::NDIS_CHECKSUM_TCP_OFFLOAD, true, true}),
    [](const ::testing::TestParamInfo<OffloadCase>& info) { return info.param.name; });

} // namespace
