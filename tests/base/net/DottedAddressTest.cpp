// test-label: unit
#include "base/net/DottedAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

TEST(DottedAddress, CaseTable) {
    constexpr uint32_t none = kDottedAddressNone;
    struct Case {
        const char* text;
        uint32_t hostOrder; // none: refused (or the broadcast address itself)
    } cases[] = {
        {"10.1.2.3", 0x0A010203},
        {"0.0.0.0", 0},
        {"255.255.255.254", 0xFFFFFFFE},
        {"255.255.255.255", none},
        // Fewer parts: the last one fills the bytes left.
        {"167772161", 0x0A000001},
        {"10.1", 0x0A000001},
        {"10.65536", 0x0A010000},
        {"10.1.258", 0x0A010102},
        {"10.16777215", 0x0AFFFFFF},
        {"4294967295", none},
        // Octal and hexadecimal parts.
        {"012.0x1.0X0a.00", 0x0A010A00},
        {"0x0A000001", 0x0A000001},
        {"0377.0.0.1", 0xFF000001},
        {"010.0.0.1", 0x08000001},
        // Whitespace ends the address.
        {"10.0.0.1 trailing", 0x0A000001},
        {"10.0.0.1\t", 0x0A000001},
        // Refused.
        {"", none},
        {" 10.0.0.1", none},
        {"10.0.0.256", none},
        {"256.0.0.1", none},
        {"10.0.65536", none},
        {"10.16777216", none},
        {"4294967296", none},
        {"99999999999999999999", none},
        {"10.0.0.1.5", none},
        {"10.0.0.", none},
        {".10.0.0", none},
        {"10..0.1", none},
        {"08.0.0.1", none},
        {"0x", none},
        {"0x.1", none},
        {"0xg", none},
        {"10.0.0.1x", none},
        {"-1", none},
        {"+1", none},
        {"localhost", none},
        {"10.0.0.1-10.0.0.2", none},
    };
    // The function answers in network byte order, hence htonl on the expected value. The refusal
    // value is compared as it stands, without going through htonl.
    for (const Case& test : cases)
        EXPECT_EQ(dottedAddress(test.text), test.hostOrder == none ? none : htonl(test.hostOrder))
            << test.text;
    // A null pointer is refused with the same value as malformed text.
    EXPECT_EQ(dottedAddress(nullptr), none);
}

} // namespace
