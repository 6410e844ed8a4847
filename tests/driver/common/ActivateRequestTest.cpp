// test-label: unit
// The activation input in both layouts, chosen by the caller's word size, and the lengths it
// must have: at least 24 bytes and room for every range its count names.
#include "driver/common/ActivateRequest.h"
#include "driver/common/LittleEndian.h"
#include "driver/common/support/HexBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using drivertest::hexBytes;

// What the controller sends for one local address: that address as a range, then the closing {0, 0}.
const std::vector<ExceptionRange> kControllerRanges{{0xC0A80114, 0xC0A80114}, {0, 0}};
const char* const kControllerRangeBytes = "14 01 a8 c0 14 01 a8 c0 | 00 00 00 00 00 00 00 00";

std::vector<uint8_t> writtenRequest(uint64_t handle, bool caller32) {
    std::vector<uint8_t> out(ActivateRequest::lengthFor(kControllerRanges.size(), caller32), 0xEE);
    ActivateRequest{handle, 0}.write(out.data(), kControllerRanges, caller32);
    return out;
}

TEST(ActivateRequest, GoldenLayoutOfA32BitCaller) {
    const std::vector<uint8_t> golden =
        hexBytes(std::string("a4 01 00 00 | 02 00 00 00 |") + kControllerRangeBytes);
    ASSERT_EQ(golden.size(), 8u * 1 + 16) << "the controller's 8 x n + 16 bytes";
    EXPECT_EQ(writtenRequest(0x1A4, true), golden);

    ActivateRequest parsed;
    ASSERT_EQ(ActivateRequest::parse(golden, true, parsed), STATUS_SUCCESS);
    EXPECT_EQ(parsed, (ActivateRequest{0x1A4, 2}));
    EXPECT_EQ(ActivateRequest::range(golden.data(), true, 0), kControllerRanges[0]);
    EXPECT_EQ(ActivateRequest::range(golden.data(), true, 1), kControllerRanges[1]);
}

TEST(ActivateRequest, GoldenLayoutOfA64BitCaller) {
    const std::vector<uint8_t> golden =
        hexBytes(std::string("a4 01 00 00 01 00 00 00 | 02 00 00 00 |") + kControllerRangeBytes);
    EXPECT_EQ(writtenRequest(0x1000001A4, false), golden);

    ActivateRequest parsed;
    ASSERT_EQ(ActivateRequest::parse(golden, false, parsed), STATUS_SUCCESS);
    EXPECT_EQ(parsed, (ActivateRequest{0x1000001A4, 2}));
    EXPECT_EQ(ActivateRequest::range(golden.data(), false, 1), kControllerRanges[1]);
}

TEST(ActivateRequest, ThirtyTwoBitHandleIsSignExtended) {
    std::vector<uint8_t> input = hexBytes("fe ff ff ff | 00 00 00 00 | 00000000 00000000 00000000 00000000");
    ActivateRequest parsed;
    ASSERT_EQ(ActivateRequest::parse(input, true, parsed), STATUS_SUCCESS);
    EXPECT_EQ(parsed.eventHandle, 0xFFFFFFFFFFFFFFFEu);
    // The same bytes from a 64-bit caller are a handle of their own.
    ASSERT_EQ(ActivateRequest::parse(input, false, parsed), STATUS_SUCCESS);
    EXPECT_EQ(parsed.eventHandle, 0xFFFFFFFEu);
}

struct ActivateLengthCase {
    const char* name;
    bool caller32;
    size_t length;
    uint32_t count;
    bool fits;
};

class ActivateRequestLength : public ::testing::TestWithParam<ActivateLengthCase> {};

TEST_P(ActivateRequestLength, CountMustFitTheInput) {
    const ActivateLengthCase& c = GetParam();
    std::vector<uint8_t> input(c.length, 0);
    const size_t countOffset = c.caller32 ? 4 : 8;
    if (input.size() >= countOffset + 4)
        little_endian::put32(input.data() + countOffset, c.count);
    ActivateRequest parsed{77, 77};
    EXPECT_EQ(ActivateRequest::parse(input, c.caller32, parsed),
              c.fits ? STATUS_SUCCESS : STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(parsed.rangeCount, c.fits ? c.count : 77u) << "a refused input leaves the request alone";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActivateRequestLength,
    ::testing::Values(
        // A 32-bit controller with no range sends one closing entry in 16 bytes: refused.
        ActivateLengthCase{"ClosingEntryAlone32", true, 16, 1, false},
        ActivateLengthCase{"Empty", true, 0, 0, false},
        ActivateLengthCase{"JustUnderTheMinimum", false, 23, 0, false},
        ActivateLengthCase{"TwoRanges32", true, 24, 2, true},
        ActivateLengthCase{"ThreeRangesIn24Of32", true, 24, 3, false},
        ActivateLengthCase{"OneRange64", false, 24, 1, true},
        ActivateLengthCase{"TwoRangesIn24Of64", false, 24, 2, false},
        ActivateLengthCase{"NoRangeAtTheMinimum", true, 24, 0, true},
        // More bytes than the ranges take are not read: the restart path sends its closing entry uncounted.
        ActivateLengthCase{"UncountedClosingEntry", true, 32, 2, true},
        // 8 + 8 * 0x20000002 wraps to 24 in 32 bits; 12 + 8 * 0x20000002 wraps to 28.
        ActivateLengthCase{"CountThatWraps32Bits32", true, 24, 0x20000002, false},
        ActivateLengthCase{"CountThatWraps32Bits64", false, 28, 0x20000002, false},
        ActivateLengthCase{"LargestCount", false, 4096, 0xFFFFFFFF, false}),
    [](const ::testing::TestParamInfo<ActivateLengthCase>& info) { return info.param.name; });

} // namespace
