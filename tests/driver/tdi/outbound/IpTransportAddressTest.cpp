// test-label: unit
#include "driver/tdi/address/IpTransportAddress.h"
#include "driver/tdi/tables/ObjectTableEntry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zoclient::test {
namespace {

// count 1, length 14, type 2, port 443, 10.1.2.3, 8 zero bytes.
std::vector<uint8_t> ipAddress() {
    // Laid out as a 4-byte count, a 2-byte length, a 2-byte type and 14 bytes of address data, 22
    // bytes in all. The count, length and type are little-endian, the port and address big-endian.
    return {1, 0, 0, 0, 14, 0, 2, 0, 0x01, 0xBB, 10, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0};
}

TEST(IpTransportAddress, ReadsPortAndAddressInHostOrder) {
    std::vector<uint8_t> bytes = ipAddress();
    EndpointPair endpoint;
    ASSERT_TRUE(read_ip_transport_address(bytes.data(), static_cast<int32_t>(bytes.size()), &endpoint));
    EXPECT_EQ(endpoint.address, 0x0A010203u);
    EXPECT_EQ(endpoint.port, 443);
}

// Each case starts from the good record and spoils one thing, either a byte or the length passed
// in. The last three write 1 over a count that is already 1, so there only the length differs.
TEST(IpTransportAddress, RefusesWhatIsNotAnIpAddressWithinItsLength) {
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
        int32_t length;
    };
    const Case cases[] = {
        {"no address at all", 0, 0, 22}, {"type 17 (not IP)", 6, 17, 22},
        {"entry length 13", 4, 13, 22},  {"buffer of 21 bytes", 0, 1, 21},
        {"buffer of 0 bytes", 0, 1, 0},  {"negative buffer length", 0, 1, -22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = ipAddress();
        bytes[c.offset] = c.value;
        // The 7s are a marker: a refused read must leave the caller's address as it was.
        EndpointPair endpoint{7, 7};
        EXPECT_FALSE(read_ip_transport_address(bytes.data(), c.length, &endpoint));
        EXPECT_EQ(endpoint.address, 7u);
    }
    EndpointPair endpoint;
    EXPECT_FALSE(read_ip_transport_address(nullptr, 22, &endpoint));
}

TEST(IpTransportAddress, WritesOnlyPortAndAddressInNetworkOrder) {
    std::vector<uint8_t> bytes = ipAddress();
    // 11238 is 0x2BE6, so the port bytes become 0x2B, 0xE6. Everything around port and address
    // keeps its value.
    write_ip_transport_address(bytes.data(), {0x7F000001, 11238});
    const std::vector<uint8_t> expected = {1, 0, 0, 0, 14, 0, 2, 0, 0x2B, 0xE6, 127,
                                           0, 0, 1, 0, 0,  0, 0, 0, 0,    0,    0};
    EXPECT_EQ(bytes, expected);
}

TEST(IpTransportAddress, NetworkOrderPutsTheMostSignificantByteFirstInMemory) {
    const uint32_t value = network_order_address(0x0A010203);
    uint8_t bytes[4];
    // Copying the raw memory checks the byte order without relying on the conversion under test.
    std::memcpy(bytes, &value, 4);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[3], 3);
}

} // namespace
} // namespace zoclient::test
