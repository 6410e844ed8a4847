// test-label: unit
// The held-request record: its 84 bytes field by field, rules inside and behind it, and the
// length an answer must have for its count of rules.
#include "driver/common/PolicyInfo.h"
#include "driver/common/LittleEndian.h"
#include "driver/common/support/HexBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using drivertest::hexBytes;

// Leaves notControlled and ruleCount at their defaults. A test that compares this record with
// bytes holding rules must set ruleCount first.
PolicyInfo answeredConnect() {
    PolicyInfo record;
    record.protocol = POLICY_PROTOCOL_TCP;
    record.remoteAddress = 0x0A010203; // 10.1.2.3
    record.remotePort = 443;
    record.localAddress = 0xC0A80114; // 192.168.1.20
    record.localPort = 50000;
    record.requestId = 7;
    record.direction = POLICY_DIRECTION_OUTGOING;
    record.processId = 4321;
    record.decision = POLICY_DECISION_ACCEPT;
    record.remoteRewriteAddress = 0x7F000001;
    record.remoteRewritePort = 11240;
    record.localRewriteAddress = 0x0A080005;
    record.localRewritePort = 50000;
    return record;
}

// Fifteen little-endian u32 fields, 60 bytes in all, in wire order. 443 is 0x01BB and so goes out
// as bb 01 00 00. The ninth field, at offset 32, is notControlled. The rule count belongs at
// offset 60 and is not part of this text, so each test appends its own count and rule bytes.
const char* const kAnsweredConnectFields =
    "06 00 00 00 | 03 02 01 0a | bb 01 00 00 | 14 01 a8 c0 | 50 c3 00 00 |"
    "07 00 00 00 | 02 00 00 00 | e1 10 00 00 | 00 00 00 00 | 01 00 00 00 |"
    "00 00 00 00 | 01 00 00 7f | e8 2b 00 00 | 05 00 08 0a | 50 c3 00 00 |";

// The two rules and their bytes must change together. Each takes five u32 fields, 20 bytes: low,
// high, action, group and final.
const IPRangeRule kFirstRule{0x0A000000, 0x0A0000FF, IP_RULE_ACCEPT, 1, 0};
const IPRangeRule kSecondRule{0, 0xFFFFFFFF, IP_RULE_DENY, 1, 0};
const char* const kFirstRuleBytes = "00 00 00 0a | ff 00 00 0a | 01 00 00 00 | 01 00 00 00 | 00 00 00 00";
const char* const kSecondRuleBytes = "00 00 00 00 | ff ff ff ff | 02 00 00 00 | 01 00 00 00 | 00 00 00 00";

// The buffer starts as 0xEE, so a byte that write() skips differs from the golden zeros. The count
// in the output comes from the rules passed in, not from record.ruleCount, which the callers leave
// at its default.
std::vector<uint8_t> written(const PolicyInfo& record, const std::vector<IPRangeRule>& rules) {
    std::vector<uint8_t> out(PolicyInfo::lengthFor(rules.size()), 0xEE);
    record.write(out.data(), rules);
    return out;
}

TEST(PolicyInfo, GoldenRecordWithoutRules) {
    // With no rules the record still takes 84 bytes: 60 of fields, a zero count, and 20 zero bytes
    // where the first rule would stand.
    const std::vector<uint8_t> golden =
        hexBytes(std::string(kAnsweredConnectFields) +
                 "00 00 00 00 | 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(written(answeredConnect(), {}), golden);
    EXPECT_EQ(PolicyInfo::read(golden.data()), answeredConnect());
}

TEST(PolicyInfo, FirstRuleInsideTheRecordOthersBehindIt) {
    PolicyInfo record = answeredConnect();
    // One rule fills the slot that is zero in the record without rules, so the length stays at 84.
    const std::vector<uint8_t> one =
        hexBytes(std::string(kAnsweredConnectFields) + "01 00 00 00 |" + kFirstRuleBytes);
    EXPECT_EQ(written(record, {kFirstRule}), one);
    const std::vector<uint8_t> two = hexBytes(std::string(kAnsweredConnectFields) + "02 00 00 00 |" +
                                              kFirstRuleBytes + "|" + kSecondRuleBytes);
    // 64 bytes up to the first rule plus 2 * 20 for the rules make 104. The check stops the test
    // before rule(…, 1) would read past a golden text that is too short.
    ASSERT_EQ(two.size(), 104u);
    EXPECT_EQ(written(record, {kFirstRule, kSecondRule}), two);

    // read() takes the count from offset 60, so the expected record needs it too. The rules are
    // not part of the record and are fetched by index from the same bytes.
    record.ruleCount = 2;
    EXPECT_EQ(PolicyInfo::read(two.data()), record);
    EXPECT_EQ(PolicyInfo::rule(two.data(), 0), kFirstRule);
    EXPECT_EQ(PolicyInfo::rule(two.data(), 1), kSecondRule);
}

TEST(PolicyInfo, NotControlledAnswer) {
    PolicyInfo record;
    record.notControlled = 1;
    std::vector<uint8_t> golden(PolicyInfo::SIZE, 0);
    // Offset 32 is the ninth u32, notControlled. The other bytes must stay zero, the decision
    // included.
    golden[32] = 1;
    EXPECT_EQ(written(record, {}), golden);
}

// The remote side gets its address first and the local side its port first, so both ways of having
// only half a rewrite are tried.
TEST(PolicyInfo, RewriteNeedsBothAddressAndPort) {
    PolicyInfo record;
    EXPECT_FALSE(record.rewritesRemote());
    record.remoteRewriteAddress = 0x7F000001;
    EXPECT_FALSE(record.rewritesRemote());
    record.remoteRewritePort = 11240;
    EXPECT_TRUE(record.rewritesRemote());
    record.localRewritePort = 50000;
    EXPECT_FALSE(record.rewritesLocal());
    record.localRewriteAddress = 0x0A080005;
    EXPECT_TRUE(record.rewritesLocal());
}

TEST(PolicyInfo, RefusedInputLeavesTheRecordAlone) {
    std::vector<uint8_t> input(104, 0);
    // The count at offset 60 is picked to wrap: 20 * 0x40000002 is 0x500000028, which leaves 40 in
    // 32 bits, and 64 + 40 is just the 104 bytes given. Only a sum in 64 bits tells that the
    // length is wrong.
    little_endian::put32(input.data() + 60, 0x40000002);
    PolicyInfo record;
    // A marker that parse() would overwrite with the zero from the input if it filled the record
    // before checking the length.
    record.requestId = 99;
    EXPECT_EQ(PolicyInfo::parse(input, record), STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(record.requestId, 99u);
}

// Zero and one rule give the same length because the first rule's place is inside the record; from
// the second on, each adds 20 bytes.
TEST(PolicyInfo, LengthsInSixtyFourBits) {
    EXPECT_EQ(PolicyInfo::lengthFor(0), 84u);
    EXPECT_EQ(PolicyInfo::lengthFor(1), 84u);
    EXPECT_EQ(PolicyInfo::lengthFor(2), 104u);
    EXPECT_EQ(PolicyInfo::lengthFor(0x40000002), 64u + 20u * uint64_t{0x40000002});
    EXPECT_EQ(uint32_t(PolicyInfo::lengthFor(0x40000002)), 104u)
        << "what a 32-bit sum would have let through";
}

} // namespace
