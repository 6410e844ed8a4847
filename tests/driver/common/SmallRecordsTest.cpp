// test-label: unit
// The fixed control records, byte for byte: little-endian u32 fields, IPv4 addresses in host order
// (10.1.2.3 is the u32 0x0A010203, so its bytes go 03 02 01 0A).
#include "driver/common/AddressMapping.h"
#include "driver/common/EndpointAddress.h"
#include "driver/common/ExceptionRange.h"
#include "driver/common/IPRangeRule.h"
#include "driver/common/support/HexBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using drivertest::hexBytes;

// Writes the record into a buffer of its size, checks the bytes, reads them back.
template <typename Record> void expectGolden(const Record& record, const std::vector<uint8_t>& golden) {
    // Stops before write() and read() work on sizes that disagree. It leaves only this helper, so
    // a test's next call still runs.
    ASSERT_EQ(golden.size(), Record::SIZE);
    // Filled with 0xEE, so a byte that write() leaves out does not pass for a zero.
    std::vector<uint8_t> written(Record::SIZE, 0xEE);
    record.write(written.data());
    EXPECT_EQ(written, golden);
    EXPECT_EQ(Record::read(golden.data()), record);
}

TEST(SmallRecords, EndpointAddress) {
    expectGolden(EndpointAddress{0x0A010203, 443}, hexBytes("03 02 01 0a | bb 01 00 00"));
    // The port field is a u32 on the wire; its high bytes are carried, not dropped.
    expectGolden(EndpointAddress{0xFFFFFFFF, 0x12345678}, hexBytes("ff ff ff ff | 78 56 34 12"));
}

TEST(SmallRecords, EndpointMatchesOnTheLow16BitsOfThePort) {
    // 0x10035 has 0x35 in its low 16 bits, so it matches port 0x35 although the whole u32 differs.
    // The address must still match in full.
    const EndpointAddress endpoint{0x7F000001, 0x10035};
    EXPECT_TRUE(endpoint.matches(0x7F000001, 0x35));
    EXPECT_FALSE(endpoint.matches(0x7F000001, 0x36));
    EXPECT_FALSE(endpoint.matches(0x7F000002, 0x35));
}

TEST(SmallRecords, AddressMappingIsKeyThenOriginalPeerThenApplication) {
    // Three endpoints of 8 bytes each, 24 in all. The key has address 0 and port 11250, which is
    // 0x2BF2 and goes out as f2 2b 00 00.
    const AddressMapping mapping{{0, 11250}, {0x0A000001, 53}, {0xC0A80114, 50000}};
    expectGolden(mapping, hexBytes("00 00 00 00 | f2 2b 00 00 |"
                                   "01 00 00 0a | 35 00 00 00 |"
                                   "14 01 a8 c0 | 50 c3 00 00"));
}

TEST(SmallRecords, ExceptionRange) {
    expectGolden(ExceptionRange{0x0A000000, 0x0AFFFFFF}, hexBytes("00 00 00 0a | ff ff ff 0a"));
    // The range from 0 to 0 is a real one that holds the address 0; the cover cases below depend
    // on it.
    expectGolden(ExceptionRange{0, 0}, hexBytes("00 00 00 00 00 00 00 00"));
}

TEST(SmallRecords, IPRangeRule) {
    // The system group goes out as 40 e2 01 00, which is 0x0001E240 or 123456, so the group needs
    // more than 16 bits.
    expectGolden(IPRangeRule{0x0A000000, 0x0A0000FF, IP_RULE_DENY, IP_RULE_SYSTEM_GROUP, 1},
                 hexBytes("00 00 00 0a | ff 00 00 0a | 02 00 00 00 | 40 e2 01 00 | 01 00 00 00"));
}

struct CoverCase {
    // Becomes part of the test's name through the function at the end of the suite, so it must be
    // unique and made of letters and digits.
    const char* name;
    std::vector<ExceptionRange> ranges;
    uint32_t local;
    uint32_t remote;
    bool excepted;
};

class ExceptionRangeCover : public ::testing::TestWithParam<CoverCase> {};

// The two addresses may be covered by different ranges, but one covered end alone is not enough.
TEST_P(ExceptionRangeCover, NeedsBothEndsCovered) {
    const CoverCase& c = GetParam();
    EXPECT_EQ(ExceptionRange::coverBoth(c.ranges, c.local, c.remote), c.excepted);
}

// As numbers kServer is below kHost. So {kServer, kHost} is a proper range with both addresses on
// its bounds, and {kHost, kServer} is an inverted one that covers neither.
constexpr uint32_t kHost = 0xC0A80114;   // 192.168.1.20
constexpr uint32_t kServer = 0x0A010203; // 10.1.2.3

// A local address of 0 gets no special treatment: it counts as covered only when a range holds 0,
// as {0, 0} does. With {kServer, kServer} alone the connection is not excepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExceptionRangeCover,
    ::testing::Values(
        CoverCase{"NoRanges", {}, 0, 0, false},
        CoverCase{"SameRangeForBoth", {{0x0A000000, 0x0AFFFFFF}}, 0x0A000001, kServer, true},
        CoverCase{"DifferentRangesForEach", {{kHost, kHost}, {kServer, kServer}}, kHost, kServer, true},
        CoverCase{"OnlyLocalCovered", {{kHost, kHost}}, kHost, kServer, false},
        CoverCase{"OnlyRemoteCovered", {{kServer, kServer}}, kHost, kServer, false},
        CoverCase{"ZeroRangeCoversUnboundLocal", {{0, 0}, {kServer, kServer}}, 0, kServer, true},
        CoverCase{"UnboundLocalNeedsTheZeroRange", {{kServer, kServer}}, 0, kServer, false},
        CoverCase{"BoundsAreInclusive", {{kServer, kHost}}, kServer, kHost, true},
        CoverCase{"LowAboveHighCoversNothing", {{kHost, kServer}}, kServer, kHost, false}),
    [](const ::testing::TestParamInfo<CoverCase>& info) { return info.param.name; });

} // namespace
