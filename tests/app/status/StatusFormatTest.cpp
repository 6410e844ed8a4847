// test-label: unit
#include "app/status/StatusFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

TEST(StatusFormatTest, BytesAndRatesInBinaryUnits) {
    struct Case {
        uint64_t bytes;
        const char* text;
    };
    // A unit is left only above 1024 of it: 1024 bytes stay plain, and 1025 / 1024 shows as "1.00
    // Kb". Gb is the largest unit, so 2^40 is "1024.00 Gb".
    const Case bytes[] = {
        {0, "0"},
        {1024, "1024"},
        {1025, "1.00 Kb"},
        {1u << 20, "1024.00 Kb"},
        {(1u << 20) + 1, "1.00 Mb"},
        {1u << 30, "1024.00 Mb"},
        {(1u << 30) + 1, "1.00 Gb"},
        {4ull << 30, "4.00 Gb"},
        {1ull << 40, "1024.00 Gb"},
    };
    for (const Case& c : bytes)
        EXPECT_EQ(status::formatBytes(c.bytes), c.text) << c.bytes;
    struct RateCase {
        double rate;
        const char* text;
    };
    // The same limits with one decimal, but starting at kbit/s: 8388608 / 1048576 gives "8.0
    // Mbit/s".
    const RateCase rates[] = {
        {0, "0.0 kbit/s"},       {1048576, "1024.0 kbit/s"},    {1048577, "1.0 Mbit/s"},
        {8388608, "8.0 Mbit/s"}, {1073741824, "1024.0 Mbit/s"}, {1073741825, "1.0 Gbit/s"},
    };
    for (const RateCase& c : rates)
        EXPECT_EQ(status::formatRate(c.rate), c.text) << c.rate;
}

TEST(StatusFormatTest, AddressIsDottedInNetworkOrderOrNA) {
    EXPECT_EQ(status::formatAddress(0), "N/A");
    const unsigned char bytes[4] = {10, 1, 2, 254};
    uint32_t address = 0;
    // Copied byte by byte, so the first byte in memory is the first number shown on a host of
    // either byte order.
    std::memcpy(&address, bytes, sizeof address);
    EXPECT_EQ(status::formatAddress(address), "10.1.2.254");
}

} // namespace
