/*
 * Checks the payload builders of the test Access Point against literal bytes, and the splitting of
 * a payload into its NUL-terminated strings. The builders are called while the table is set up,
 * and the loop only compares.
 */
#include "testap/record/ApRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testap;
using Bytes = std::vector<uint8_t>;

namespace {

TEST(ApRecords, BuildsEachPayloadByteForByte) {
    // Ports and addresses are written high byte first: 0x1234 becomes 0x12, 0x34, and 0x0A010203
    // becomes 10, 1, 2, 3. The row with a default offer shows that empty strings still cost one
    // NUL each.
    ChannelOffer udp;
    udp.protocol = ChannelOffer::kUdp;
    udp.clientPort = 0x1234;
    udp.internalPort = 53;
    udp.clientAddress = 0x7F000001;
    udp.internalAddress = 0x0A010203;
    udp.resourceId = "r1";
    udp.displayName = "D";
    // An alert starts with its code in four bytes, high byte first, so 1032067 is 00 0F BF 83. The
    // same code follows as decimal text with the message and its details; with an empty message
    // the payload ends after the four bytes.
    const struct {
        const char* name;
        Bytes built;
        Bytes expected;
    } cases[] = {
        {"offer",
         openChannelPayload(udp),
         {2, 0x12, 0x34, 0, 53, 4, 127, 0, 0, 1, 10, 1, 2, 3, 'r', '1', 0, 'D', 0}},
        {"offer with empty strings",
         openChannelPayload(ChannelOffer()),
         {1, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"cookies",
         cookiesPayload({{"ZOSID", "t"}, {"A", ""}}),
         {'Z', 'O', 'S', 'I', 'D', 0, 't', 0, 'A', 0, 0}},
        {"no cookies", cookiesPayload({}), {}},
        {"unterminated cookies", unterminatedCookiesPayload({{"A", "bc"}}), {'A', 0, 'b', 'c'}},
        {"auth request",
         authRequestPayload(1, {{"local.password", "Password"}, {"x", "Y"}}),
         {2,   1, 'l', 'o', 'c', 'a', 'l', '.', 'p', 'a', 's', 's', 'w', 'o', 'r',
          'd', 0, 'P', 'a', 's', 's', 'w', 'o', 'r', 'd', 0,   'x', 0,   'Y', 0}},
        {"auth challenge", authChallengePayload("m", {{"k", "v"}}), {'m', 0, 'k', 0, 'v', 0}},
        {"sso request",
         ssoRequestPayload("T", {{SsoField::kReadOnly, "username", "u"}, {0, "p", ""}}),
         {'T', 0, 2, 'u', 's', 'e', 'r', 'n', 'a', 'm', 'e', 0, 'u', 0, 0, 'p', 0, 0}},
        {"alert with details",
         alertPayload(1032067, "No response", {{"query", "a"}, {"type", "1"}}),
         {0x00, 0x0F, 0xBF, 0x83, '1', '0', '3', '2', '0', '6', '7', ' ', 'N',
          'o',  ' ',  'r',  'e',  's', 'p', 'o', 'n', 's', 'e', ' ', 'q', 'u',
          'e',  'r',  'y',  '=',  'a', ',', 't', 'y', 'p', 'e', '=', '1', 0}},
        {"alert code only", alertPayload(1000000, ""), {0x00, 0x0F, 0x42, 0x40}},
        {"short alert", shortAlertPayload(), {0x00, 0x0F, 0x42}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.built, entry.expected);
    }
}

TEST(ApRecords, SplitsPayloadsIntoStrings) {
    const struct {
        Bytes payload;
        std::vector<std::string> strings;
        bool terminated;
    } cases[] = {
        {{}, {}, true},
        {{'a', 0, 0, 'b', 'c', 0}, {"a", "", "bc"}, true},
        {{'a', 0, 'b'}, {"a", "b"}, false},
        {{0}, {""}, true},
    };
    for (const auto& entry : cases) {
        // Starts as the opposite of the expected value, so a call that never sets the flag fails
        // the test. An empty payload counts as terminated and has no strings, while a single NUL
        // is one empty string.
        bool terminated = !entry.terminated;
        EXPECT_EQ(payloadStrings(entry.payload, &terminated), entry.strings);
        EXPECT_EQ(terminated, entry.terminated);
    }
}

} // namespace
