// test-label: unit
#include "session/build/ExceptionRanges.h"
#include "base/ezo/Ezo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr AddressRange kTerminator{0xFFFFFFFFu, 0xFFFFFFFFu};

struct RangesCase {
    const char* text;
    std::vector<AddressRange> ranges;
};

class ExceptionRangesRead : public testing::TestWithParam<RangesCase> {};

TEST_P(ExceptionRangesRead, GivesTheRangesInHostOrderThenTheTerminator) {
    EXPECT_EQ(parseExceptionRanges(GetParam().text), GetParam().ranges);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ExceptionRangesRead,
    testing::Values(RangesCase{nullptr, {kTerminator}}, RangesCase{"", {kTerminator}},
                    RangesCase{"10.0.0.1,10.1.0.0-10.1.255.255",
                               {{0x0A000001u, 0x0A000001u}, {0x0A010000u, 0x0A01FFFFu}, kTerminator}},
                    RangesCase{"192.168.1.9-192.168.1.9", {{0xC0A80109u, 0xC0A80109u}, kTerminator}},
                    RangesCase{"0.0.0.0", {{0u, 0u}, kTerminator}}));

class ExceptionRangesRefused : public testing::TestWithParam<const char*> {};

TEST_P(ExceptionRangesRefused, FailsWith5030176NamingTheWholeText) {
    try {
        parseExceptionRanges(GetParam());
        // Reached only when nothing was thrown, so an accepted text fails the test.
        FAIL() << "accepted " << GetParam();
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030176u);
        const char* detail = error.getDetails().find("address_param");
        // Stops here on a missing detail, because the std::string below must not be made from
        // null.
        ASSERT_NE(detail, nullptr);
        EXPECT_EQ(std::string(detail), GetParam());
    }
}

// One bad part refuses the whole list, even after a good one. Besides the groups marked below,
// there are ranges with three ends, a number above 255 and a host name.
INSTANTIATE_TEST_SUITE_P(Texts, ExceptionRangesRefused,
                         testing::Values("10.0.0.1-10.0.0.2-10.0.0.3", "255.255.255.255",
                                         "10.0.0.1,255.255.255.255", "10.0.0.1-255.255.255.255", "10.0.0.256",
                                         "host.example", "-10.0.0.1", "10.0.0.1,,10.0.0.2",
                                         // an empty part at the end, as at the start
                                         "10.0.0.1,", "10.0.0.1-", "10.0.0.1-,10.0.0.2", ",", "-",
                                         "10.0.0.1--10.0.0.2",
                                         // backwards: no address lies in them
                                         "192.168.1.9-192.168.1.1", "2000-1000",
                                         "10.0.0.1,10.2.0.0-10.1.0.0"));

} // namespace
