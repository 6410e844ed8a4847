// The layout of a signed checksum file: lengths, the first line feed and the digits.
#include "launcher/checksum/ChecksumFileText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kHead = "123456789"; // nine bytes nobody reads
const std::string kDigits = "0123456789ABCDEFabcdef0123456789";

TEST(ChecksumFileTextTest, AcceptsOnlyLengthsFrom11To1023) {
    // An 11-byte body passes the length test but has no room for a line feed after position 10, so
    // 12 bytes is the shortest file that parses.
    const struct {
        size_t length;
        bool parsed;
    } cases[] = {{10, false}, {11, false}, {12, true}, {1023, true}, {1024, false}};
    for (const auto& c : cases) {
        // The line feed at 11, the earliest it may stand, then digits up to the length.
        std::string body = kHead + "S\r\n";
        body.resize(c.length, '0');
        EXPECT_EQ(ChecksumFileText::parse(body).has_value(), c.parsed) << c.length;
    }
}

TEST(ChecksumFileTextTest, NeedsTheFirstLineFeedAfterPosition10) {
    const struct {
        std::string body;
        bool parsed;
    } cases[] = {
        {kHead + "\n" + kDigits, false},               // at 9
        {kHead + "A\n" + kDigits, false},              // at 10
        {kHead + "AB\n" + kDigits, true},              // at 11
        {kHead + "A\nB\n" + kDigits, false},           // only the first one counts
        {kHead + "ABCDEFGHIJKLMNOPQRSTUVWXYZ", false}, // none
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChecksumFileText::parse(c.body).has_value(), c.parsed) << c.body;
}

TEST(ChecksumFileTextTest, TakesTheSignatureUpToTheByteBeforeTheLineFeed) {
    const struct {
        std::string body;
        std::string signature;
        std::string digits;
    } cases[] = {
        {kHead + "QUJD\r\n" + kDigits, "QUJD", kDigits},
        {kHead + "QUJD\n" + kDigits, "QUJ", kDigits},
        {kHead + "QUJD\r\n", "QUJD", std::string(32, '0')},
        {kHead + "QUJD\r\n" + kDigits.substr(0, 31), "QUJD", std::string(32, '0')},
        {kHead + "QUJD\r\n" + kDigits + "trailing\r\n", "QUJD", kDigits},
    };
    for (const auto& c : cases) {
        const auto text = ChecksumFileText::parse(c.body);
        ASSERT_TRUE(text.has_value()) << c.body;
        EXPECT_EQ(text->signature, c.signature);
        EXPECT_EQ(text->digits, c.digits);
    }
}

} // namespace
