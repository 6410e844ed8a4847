/*
 * Checks the conversion between UTF-8, called ansi here, and UTF-16 in both directions. Each
 * direction has two forms: one returns an optional string, the other fills a caller's buffer and
 * returns the number of units, with 0 for failure. Malformed input must fail as a whole in both
 * forms, with no replacement characters.
 */
#include "platform/system/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The same text in both encodings.
struct Pair {
    std::string ansi;
    std::u16string wide;
};

// Valid texts at the edges of the encodings, used in both directions. The last row passes its
// length because construction from a bare literal would stop at the NUL.
const Pair validPairs[] = {
    {"", u""},
    {"plain ASCII", u"plain ASCII"},
    {"caf\xC3\xA9", u"caf\u00E9"},
    {"\xE2\x82\xAC 5", u"\u20AC 5"},
    {"\xEF\xBF\xBF", u"\uFFFF"},
    {"\xF0\x9F\x98\x80", u"\U0001F600"},                  // surrogate pair
    {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},                  // highest code point
    {std::string("a\0b", 3), std::u16string(u"a\0b", 3)}, // NUL inside is text
};

TEST(Text, ConvertsBothWaysExactly) {
    for (const Pair& pair : validPairs) {
        SCOPED_TRACE(pair.ansi);
        EXPECT_EQ(platform::ansiToUtf16(pair.ansi), pair.wide);
        EXPECT_EQ(platform::utf16ToAnsi(pair.wide), pair.ansi);
    }
}

TEST(Text, MalformedUtf8Fails) {
    const std::string malformed[] = {
        "\x80",             // stray continuation
        "a\xC3",            // cut off at the end
        "\xE2\x82",         // cut off inside three bytes
        "\xC3(",            // lead without continuation
        "\xC0\x80",         // overlong NUL
        "\xC1\xBF",         // overlong
        "\xE0\x80\x80",     // overlong three bytes
        "\xF0\x80\x80\x80", // overlong four bytes
        "\xED\xA0\x80",     // encoded surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xF8\x88\x80\x80\x80",
        "\xFE",
        "\xFF",
    };
    for (const std::string& text : malformed) {
        // Printed in escaped form, since these bytes are not valid text for a test log.
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_FALSE(platform::ansiToUtf16(text).has_value());
        // Sixteen units are more than any of these texts could need, so a 0 below can only come
        // from the malformed bytes.
        char16_t out[16];
        EXPECT_EQ(platform::ansiToUtf16(text.data(), static_cast<int>(text.size()), out, 16), 0);
    }
}

TEST(Text, LoneSurrogatesFail) {
    // A high surrogate alone, a low one after a letter, a high one followed by a letter, and a
    // pair in the wrong order.
    const std::u16string lone[] = {u"\xD800", std::u16string(u"a\xDC00"), std::u16string(u"\xD83Dx"),
                                   std::u16string(u"\xDE00\xD83D")};
    for (const std::u16string& text : lone) {
        EXPECT_FALSE(platform::utf16ToAnsi(text).has_value());
        char out[16];
        EXPECT_EQ(platform::utf16ToAnsi(text.data(), static_cast<int>(text.size()), out, 16), 0);
    }
}

TEST(Text, TerminatedInputCountsTheTerminatorAndSizeQueryWritesNothing) {
    // Length -1 means the input ends at its NUL, which is then counted: the euro sign is one unit
    // plus one. The other way it is three bytes plus one, and the pair below four bytes plus one.
    EXPECT_EQ(platform::ansiToUtf16("\xE2\x82\xAC", -1, nullptr, 0), 2);
    EXPECT_EQ(platform::utf16ToAnsi(u"\u20AC", -1, nullptr, 0), 4);
    EXPECT_EQ(platform::utf16ToAnsi(u"\U0001F600", -1, nullptr, 0), 5);

    // Filled with x so that the terminator checked below must have been written by the call.
    char16_t wide[2] = {u'x', u'x'};
    EXPECT_EQ(platform::ansiToUtf16("\xE2\x82\xAC", -1, wide, 2), 2);
    EXPECT_EQ(wide[0], u'\u20AC');
    EXPECT_EQ(wide[1], u'\0');
}

TEST(Text, TooSmallOutputFails) {
    char16_t wide[3];
    EXPECT_EQ(platform::ansiToUtf16("abc", -1, wide, 3), 0);             // needs 4 with the terminator
    EXPECT_EQ(platform::ansiToUtf16("\xF0\x9F\x98\x80", 4, wide, 1), 0); // a pair needs 2

    char narrow[4];
    // The three bytes of the sign would fit, but not the terminator; with one more byte the same
    // call succeeds.
    EXPECT_EQ(platform::utf16ToAnsi(u"\u20AC", -1, narrow, 3), 0);
    EXPECT_EQ(platform::utf16ToAnsi(u"\u20AC", -1, narrow, 4), 4);
    EXPECT_STREQ(narrow, "\xE2\x82\xAC");
}

// Each call has one bad argument, and all answer 0.
TEST(Text, InvalidArgumentsFail) {
    char16_t wide[4];
    char narrow[4];
    EXPECT_EQ(platform::ansiToUtf16(nullptr, -1, wide, 4), 0);
    EXPECT_EQ(platform::ansiToUtf16("a", -2, wide, 4), 0);
    EXPECT_EQ(platform::ansiToUtf16("a", 1, wide, -1), 0);
    // A null output is an error when a capacity is given; only with capacity 0 does it ask for the
    // size.
    EXPECT_EQ(platform::ansiToUtf16("a", 1, nullptr, 4), 0);
    // Only the buffer form rejects empty input; the string form turns "" into an empty text.
    EXPECT_EQ(platform::ansiToUtf16("a", 0, wide, 4), 0); // empty input, as on Windows
    EXPECT_EQ(platform::utf16ToAnsi(nullptr, -1, narrow, 4), 0);
    EXPECT_EQ(platform::utf16ToAnsi(u"a", 1, nullptr, 4), 0);
}

} // namespace
