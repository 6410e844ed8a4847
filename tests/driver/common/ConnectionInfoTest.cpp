// test-label: unit
// A step of the connection walk: selector and key, then the connection in the held-request
// record's layout (the controller reads it from offset 8 as one), rules inside and behind it.
#include "driver/common/ConnectionInfo.h"
#include "driver/common/LittleEndian.h"
#include "driver/common/support/HexBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using drivertest::hexBytes;

// The address and port in use differ from the pair the application sees, so writing one in place
// of the other changes the bytes.
ConnectionInfo redirectedConnection() {
    ConnectionInfo info;
    info.selector = CONNECTION_LIST_OUTGOING_TCP;
    info.key = 0x1234;
    info.connection.protocol = POLICY_PROTOCOL_TCP;
    info.connection.remoteAddress = 0x7F000001; // in use: the tunnel's listener
    info.connection.remotePort = 11240;
    info.connection.localAddress = 0x0A080005;
    info.connection.localPort = 50000;
    info.connection.direction = POLICY_DIRECTION_OUTGOING;
    info.connection.processId = 4321;
    info.connection.remoteRewriteAddress = 0x0A010203; // as the application sees it
    info.connection.remoteRewritePort = 443;
    return info;
}

// Seventeen little-endian words, 68 bytes, ending just before the rule count. Port 11240 is 0x2BE8
// and so reads e8 2b 00 00.
const char* const kRedirectedConnection =
    "02 00 00 00 | 34 12 00 00 |"
    "06 00 00 00 | 01 00 00 7f | e8 2b 00 00 | 05 00 08 0a | 50 c3 00 00 |"
    "00 00 00 00 | 02 00 00 00 | e1 10 00 00 | 00 00 00 00 | 00 00 00 00 |"
    "00 00 00 00 | 03 02 01 0a | bb 01 00 00 | 00 00 00 00 | 00 00 00 00 |";

TEST(ConnectionInfo, GoldenRecordPutsTheRedirectedPairAt52) {
    // The last 24 bytes are a rule count of 0 and one empty 20-byte rule, which brings the record
    // to 92 bytes.
    const std::vector<uint8_t> golden = hexBytes(
        std::string(kRedirectedConnection) + "00 00 00 00 | 00000000 00000000 00000000 00000000 00000000");
    ASSERT_EQ(golden.size(), ConnectionInfo::SIZE);
    // The 0xEE fill exposes any byte that write leaves unset, including those that should be zero.
    std::vector<uint8_t> out(ConnectionInfo::SIZE, 0xEE);
    redirectedConnection().write(out.data());
    EXPECT_EQ(out, golden);
    EXPECT_EQ(ConnectionInfo::read(golden.data()), redirectedConnection());
    // Offset 52 counts from the start of the record. Within the connection, which begins at 8, it
    // is 44.
    EXPECT_EQ(little_endian::get32(golden.data() + 52), 0x0A010203u);
    EXPECT_EQ(little_endian::get32(golden.data() + 56), 443u);
}

TEST(ConnectionInfo, UpdateCarriesDecisionAndRules) {
    ConnectionInfo update;
    update.selector = CONNECTION_LIST_INCOMING_TCP;
    update.key = 5;
    update.connection.decision = POLICY_DECISION_REJECT;
    const std::vector<IPRangeRule> rules{{1, 2, IP_RULE_ACCEPT, 3, 1}, {4, 5, IP_RULE_DENY, 6, 0}};
    const std::vector<uint8_t> golden =
        hexBytes("01000000 05000000 | 00000000 00000000 00000000 00000000 00000000 |"
                 "00000000 00000000 00000000 00000000 02000000 |"
                 "00000000 00000000 00000000 00000000 00000000 | 02000000 |"
                 "01000000 02000000 01000000 03000000 01000000 |"
                 "04000000 05000000 02000000 06000000 00000000");
    // Rules start at 72 and take 20 bytes each, so two need 72 + 2 * 20 = 112 bytes.
    ASSERT_EQ(golden.size(), ConnectionInfo::lengthFor(2));
    std::vector<uint8_t> out(ConnectionInfo::lengthFor(2));
    // The 2 at offset 68 comes from the rules passed in, as update's own ruleCount has not been
    // set.
    update.write(out.data(), rules);
    EXPECT_EQ(out, golden);

    ConnectionInfo parsed;
    ASSERT_EQ(ConnectionInfo::parse(golden, parsed), STATUS_SUCCESS);
    // parse fills ruleCount from the bytes, so the expected value needs it before the comparison.
    update.connection.ruleCount = 2;
    EXPECT_EQ(parsed, update);
    EXPECT_EQ(ConnectionInfo::rule(golden.data(), 0), rules[0]);
    // The second rule begins at 92, just past the fixed-size record.
    EXPECT_EQ(ConnectionInfo::rule(golden.data(), 1), rules[1]);
}

} // namespace
