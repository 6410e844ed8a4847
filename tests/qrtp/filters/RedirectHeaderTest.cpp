/*
 * Checks how a redirect header passes between its wire bytes and its fields, based on one sample.
 * The sample is read, compared field by field and written back to the same bytes; altered copies
 * then show which headers count as standard.
 */
#include "driver/common/RedirectHeader.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <vector>

namespace {

// 10.1.2.3:5353 addressed by process 0x01020304 from 192.168.7.9:40000.
constexpr std::array<uint8_t, RedirectHeader::SIZE> kWire = {
    18, 0x00, 0x10, 10, 1, 2, 3, 0x14, 0xE9, 0x01, 0x02, 0x03, 0x04, 192, 168, 7, 9, 0x9C, 0x40};

TEST(RedirectHeaderTest, EveryFieldIsMostSignificantByteFirst) {
    const RedirectHeader header = RedirectHeader::read(kWire.data());
    EXPECT_EQ(header.type, 18);
    EXPECT_EQ(header.length, 16);
    // Addresses stay in network order inside the header and need ntohl, while ports and the
    // process id are already host values: 0x14, 0xE9 reads as 5353.
    EXPECT_EQ(ntohl(header.remoteAddress), 0x0A010203u);
    EXPECT_EQ(header.remotePort, 5353);
    EXPECT_EQ(header.processId, 0x01020304u);
    EXPECT_EQ(ntohl(header.localAddress), 0xC0A80709u);
    EXPECT_EQ(header.localPort, 40000);
    EXPECT_TRUE(header.hasStandardForm());

    std::array<uint8_t, RedirectHeader::SIZE> written{};
    header.write(written.data());
    EXPECT_EQ(written, kWire);
}

TEST(RedirectHeaderTest, OnlyTypeEighteenWithLengthSixteenIsStandard) {
    struct Case {
        uint8_t type;
        uint8_t lengthLow;
        bool standard;
    };
    for (const Case c : {Case{18, 16, true}, Case{71, 16, false}, Case{19, 16, false}, Case{18, 15, false}}) {
        std::array<uint8_t, RedirectHeader::SIZE> wire = kWire;
        wire[0] = c.type;
        // Only the low length byte changes; the high one stays 0, so the length read equals
        // lengthLow. Reading accepts any type, so callers must ask hasStandardForm themselves.
        wire[2] = c.lengthLow;
        const RedirectHeader header = RedirectHeader::read(wire.data());
        EXPECT_EQ(header.type, c.type);
        EXPECT_EQ(header.length, c.lengthLow);
        EXPECT_EQ(header.hasStandardForm(), c.standard) << int(c.type) << "/" << int(c.lengthLow);
    }
}

} // namespace
