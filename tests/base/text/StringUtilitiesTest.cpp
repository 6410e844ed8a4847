/*
 * Checks free functions that trim, compare, search, convert numbers and translate between UTF-8,
 * Latin-1 and UTF-16, using tables of inputs and exact results. Functions that fill a std::string
 * must replace what it held, so such strings often start as "old". Functions that fill a caller's
 * buffer count the terminator in its size, and the tests try sizes just at and just below what is
 * needed. Failure shows as -1, false, null or an empty string, depending on the function.
 * Non-ASCII bytes are mostly written as escapes, which keeps the expected bytes exact.
 */
#include "base/text/StringUtilities.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct InPlace {
    std::string text;
    std::string expected;
};

// Runs the function on a copy, so the row keeps its input for the trace. PrintToString makes tabs
// and line ends visible there.
void expectInPlace(void (*function)(std::string&), const std::vector<InPlace>& cases) {
    for (const InPlace& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        std::string text = c.text;
        function(text);
        EXPECT_EQ(text, c.expected);
    }
}

// Reduces a comparison result to -1, 0 or 1, so the tables fix only its sign and not its size.
int sign(int value) {
    return (value > 0) - (value < 0);
}

TEST(StringTrim, Trimming) {
    // Blank, tab, carriage return and line feed are trimmed, while vertical tab and form feed
    // stay, as the last row shows.
    expectInPlace(trim, {{"", ""}, {"   ", ""}, {"\ta\r\n", "a"}, {" a b ", "a b"}, {"\va\f", "\va\f"}});
    expectInPlace(trimLeft, {{"  a  ", "a  "}, {" \t\r\n", ""}, {"a", "a"}});
    expectInPlace(trimRight, {{"  a  ", "  a"}, {"   ", ""}, {"a\r\n", "a"}});
    // The blank in "a \r\n\n" ends the run of line ends and is kept.
    expectInPlace(trimTrailingNewlines, {{"a \r\n\n", "a "}, {"\r\n", ""}, {"a\r\nb", "a\r\nb"}});
    // Tabs go first, so a tab before trailing blanks stays.
    expectInPlace(trimTrailingBlanks, {{"a\t  ", "a\t"}, {"a  \t\t", "a"}, {"a \t ", "a \t"}, {"\t", ""}});
}

TEST(StringTrim, StripTrailingChar) {
    struct Case {
        std::string text;
        char c;
        std::string expected;
    };
    // The whole run at the end goes, not just one character, so a text made only of that character
    // becomes empty.
    for (const Case& c : {Case{"a//", '/', "a"}, Case{"///", '/', ""}, Case{"a/b", '/', "a/b"}}) {
        std::string text = c.text;
        stripTrailingChar(text, c.c);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(StringTrim, SubstringBeforeAndAfter) {
    struct Case {
        std::string text;
        std::string separator;
        std::string before;
        std::string after;
    };
    // The first separator decides: "a=b=c" splits into "a" and "b=c". Both parts are trimmed only
    // if a separator is found; without one, the text before it is the whole input with its blanks,
    // and the text after it is empty.
    const Case cases[] = {
        {"", "=", "", ""},          {" key = v ", "=", "key", "v"}, {" no sep ", "=", " no sep ", ""},
        {"a=b=c", "=", "a", "b=c"}, {"a :: b", "::", "a", "b"},     {" x ", "::", " x ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.separator);
        EXPECT_EQ(substringBefore(c.text, c.separator), c.before);
        EXPECT_EQ(substringAfter(c.text, c.separator), c.after);
        // Separators of one character also go through the char overloads, which must agree with
        // the string ones.
        if (c.separator.size() == 1) {
            EXPECT_EQ(substringBefore(c.text, c.separator[0]), c.before);
            EXPECT_EQ(substringAfter(c.text, c.separator[0]), c.after);
        }
    }
}

TEST(StringTrim, SplitToken) {
    char text[] = "a,,b;c";
    char* cursor = text;
    std::vector<std::string> pieces;
    // Each call moves the cursor on, and the last piece sets it to null, which ends the loop.
    // Three delimiters from the set ",;" make four pieces, one of them empty.
    while (cursor != nullptr)
        pieces.emplace_back(splitToken(&cursor, ",;"));
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "", "b", "c"}));
    EXPECT_EQ(splitToken(&cursor, ","), nullptr);
    EXPECT_EQ(splitToken(nullptr, ","), nullptr);
}

TEST(StringCompare, CompareNoCaseFoldsAsciiOnly) {
    struct Case {
        std::string a, b;
        int sign;
    };
    // The row with "[" fixes the direction of folding: "[" is 0x5B, below "a" (0x61) but above "A"
    // (0x41), so folding to upper case would turn the sign round.
    const Case cases[] = {
        {"abc", "ABC", 0},
        {"a", "b", -1},
        {"B", "a", 1},
        {"ab", "abc", -1},
        {"abc", "ab", 1},
        {"", "", 0},
        {"\xC3\xA9", "\xC3\x89", 1}, // é and É: not ASCII, not folded
        {"[", "a", -1},              // compared as lower case, like the runtime
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(sign(compareNoCase(c.a, c.b)), c.sign);
    }
}

TEST(StringCompare, PrefixSuffixAndSubstring) {
    struct Case {
        std::string text, part;
        bool startsWith, startsWithNoCase, endsWithNoCase, contains, containsNoCase;
    };
    // Unlike compareNoCase, the NoCase functions here also fold accented Latin-1 letters in UTF-8,
    // such as C3 89 and C3 A9. The euro row guards against folding single bytes: E2 and C2 differ
    // by 0x20 just as a letter's two cases do, yet must not match. An empty part matches any text
    // in the table.
    const Case cases[] = {
        {"Setup.exe", "Setup", true, true, false, true, true},
        {"Setup.exe", "SETUP", false, true, false, false, true},
        {"Setup.EXE", ".exe", false, false, true, false, true},
        {"ab", "abc", false, false, false, false, false},
        {"abc", "", true, true, true, true, true},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T", false, true, false, false, true}, // Été / éT
        {"CAF\xC3\x89", "\xC3\xA9", false, false, true, false, true},        // CAFÉ / é
        {"\xE2\x82\xAC", "\xC2\x82\xAC", false, false, false, false, false}, // € is not folded
        {"Hello", "lo!", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.part);
        EXPECT_EQ(startsWith(c.text, c.part.c_str()), c.startsWith);
        EXPECT_EQ(startsWithNoCase(c.text, c.part), c.startsWithNoCase);
        EXPECT_EQ(startsWithNoCase(c.text.c_str(), c.part.c_str()), c.startsWithNoCase);
        EXPECT_EQ(endsWithNoCase(c.text, c.part), c.endsWithNoCase);
        EXPECT_EQ(contains(c.text, c.part), c.contains);
        EXPECT_EQ(containsNoCase(c.text, c.part), c.containsNoCase);
    }
    // A null prefix counts as empty and so matches; a null text behaves like an empty one.
    EXPECT_TRUE(startsWith("abc", nullptr));
    EXPECT_TRUE(startsWithNoCase("abc", static_cast<const char*>(nullptr)));
    EXPECT_TRUE(startsWithNoCase(static_cast<const char*>(nullptr), ""));
    EXPECT_FALSE(startsWithNoCase(static_cast<const char*>(nullptr), "a"));
}

TEST(StringCompare, FindNoCase) {
    const char* text = "Hello World";
    // The result points into the searched text, so it is compared as an offset from its start. The
    // first find wins: "o" is at 4, not 7.
    EXPECT_EQ(findNoCase(text, "WORLD"), text + 6);
    EXPECT_EQ(findNoCase(text, "o"), text + 4);
    EXPECT_EQ(findNoCase(text, ""), text);
    EXPECT_EQ(findNoCase(text, "worlds"), nullptr);
    // Null on either side means not found, whereas startsWithNoCase accepts a null prefix.
    EXPECT_EQ(findNoCase(nullptr, "a"), nullptr);
    EXPECT_EQ(findNoCase(text, nullptr), nullptr);
}

TEST(StringCompare, WildcardMatch) {
    struct Case {
        std::string text, pattern;
        bool match;
    };
    // An asterisk is a wildcard only at the start or end of the pattern. The one in "a*b" is
    // compared literally, so "axb" does not match. Letter case is ignored throughout, and "*.exe"
    // still needs the dot, which "exe" lacks.
    const Case cases[] = {
        {"Setup.EXE", "*.exe", true},
        {"Setup.EXE", "setup.exe", true},
        {"a*b", "a*b", true},
        {"A*B", "a*b", true},
        {"axb", "a*b", false},
        {"setup.exe", "setup*", true},
        {"xsetup", "setup*", false},
        {"anything", "*", true},
        {"", "*", true},
        {"anything", "**", true},
        {"my Setup tool", "*SETUP*", true},
        {"mytool", "*setup*", false},
        {"", "", true},
        {"a", "", false},
        {"exe", "*.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " ~ " + c.pattern);
        EXPECT_EQ(wildcardMatch(c.text, c.pattern), c.match);
    }
}

TEST(StringCompare, ToUpperKeepsUtf8Intact) {
    // After the lead byte C3 the second byte drops by 0x20, as in A9 to 89. C3 BF is left alone,
    // because the capital of ÿ lies outside Latin-1.
    const InPlace cases[] = {
        {"abcxyz 09", "ABCXYZ 09"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},                       // été
        {"\xC3\xBF", "\xC3\xBF"},                                         // ÿ has no upper case in Latin-1
        {"\xC3\xB7", "\xC3\x97"},                                         // the table maps ÷ to × as well
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"}, // lead bytes untouched
    };
    for (const InPlace& c : cases)
        EXPECT_EQ(toUpper(c.text), c.expected);
}

TEST(StringCompare, ReplaceChar) {
    char all[] = "a.b.c";
    replaceChar(all, '.', '/');
    EXPECT_STREQ(all, "a/b/c");
    char some[] = "a.b.c";
    // The last argument limits how many characters are looked at, not how many are replaced: only
    // offsets 0 and 1 are covered, so the dot at offset 3 stays.
    replaceChar(some, '.', '/', 2);
    EXPECT_STREQ(some, "a/b.c");
    replaceChar(nullptr, '.', '/');
}

TEST(StringCompare, ReplaceAll) {
    struct Case {
        std::string search, text, replacement, expected;
    };
    // Text that was put in is not searched again. "aaaa" holds two separate finds of "aa", each
    // becoming "a", and the resulting "aa" is not reduced further.
    const Case cases[] = {
        {"a", "aba", "aa", "aabaa"}, // resumes after the replacement, so it ends
        {"", "abc", "x", "abc"},     // nothing to search for
        {"ab", "abab", "", ""},      {"x", "abc", "y", "abc"},
        {"aa", "aaaa", "a", "aa"},   {"{n}", "{n}+{n}", "{n}{n}", "{n}{n}+{n}{n}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search + " in " + c.text);
        std::string text = c.text;
        replaceAll(c.search, text, c.replacement);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(StringNumbers, IntAndAddressText) {
    EXPECT_EQ(intToString(0), "0");
    EXPECT_EQ(intToString(-42), "-42");
    // The expected digits hold where long has 64 bits.
    EXPECT_EQ(intToString(LONG_MAX), "9223372036854775807");
    // The magnitude of LONG_MIN does not fit in a long, so it cannot be printed by simply negating
    // the value first.
    EXPECT_EQ(intToString(LONG_MIN), "-9223372036854775808");

    struct Case {
        uint32_t address;
        std::string text;
    };
    // The highest byte comes first: in 0xC0A80001, C0 is 192, A8 is 168, and 00 and 01 follow.
    for (const Case& c : {Case{0xC0A80001, "192.168.0.1"}, Case{0, "0.0.0.0"},
                          Case{0xFFFFFFFF, "255.255.255.255"}, Case{0x0A00020F, "10.0.2.15"}}) {
        EXPECT_EQ(ipv4ToString(c.address), c.text);
        std::string out = "old";
        // The output form returns the very string it was given, so the addresses are compared.
        EXPECT_EQ(&ipv4ToString(c.address, out), &out);
        EXPECT_EQ(out, c.text);
    }
}

TEST(StringNumbers, StringToInt) {
    struct Case {
        std::string text;
        int value;
    };
    // An empty text gives -1, as do the rows that start with control character 1 or 9, while other
    // texts without a leading number give 0. Values out of range stop at INT_MAX or INT_MIN. The
    // literals with a "5" are written in two parts because a hex escape would otherwise take the
    // digit in.
    const Case cases[] = {
        {"0", 0},
        {"word", 0},
        {"12", 12},
        {"", -1},
        {"  -7x", -7},
        {"+5", 5},
        {"\x01", -1},
        {"\x09", -1}, // tab: a control 1-9
        {"\x0A", 0},
        {"\x01"
         "5",
         -1}, // the control character stops the number
        {"\x0B"
         "5",
         5}, // vertical tab is leading whitespace
        {"007", 7},
        {"- 3", 0},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(stringToInt(c.text), c.value);
    }
}

TEST(StringNumbers, StringToUInt64) {
    struct Case {
        const char* text;
        uint64_t value;
    };
    // Stricter than stringToInt at the front: a blank or a minus sign already gives 0. Too large a
    // number stops at UINT64_MAX, and 4294967296, which is 2 to the power 32, shows that the
    // result is not cut to 32 bits.
    const Case cases[] = {
        {"18446744073709551615", UINT64_MAX},
        {"123abc", 123},
        {"99999999999999999999999", UINT64_MAX},
        {" 5", 0},
        {"-5", 0},
        {"", 0},
        {nullptr, 0},
        {"4294967296", 4294967296ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stringToUInt64(c.text), c.value) << (c.text != nullptr ? c.text : "null");
}

TEST(StringNumbers, HexDigitsAndValues) {
    struct Digit {
        char c;
        int value;
    };
    // The rejected characters include the direct neighbours of the valid ranges: "/" and ":"
    // around the decimal digits, "@" before "A" and "g" after "f".
    for (const Digit& d : {Digit{'0', 0}, Digit{'9', 9}, Digit{'A', 10}, Digit{'f', 15}, Digit{'F', 15},
                           Digit{'g', -1}, Digit{'/', -1}, Digit{':', -1}, Digit{'@', -1}, Digit{'\0', -1}})
        EXPECT_EQ(hexDigitValue(d.c), d.value) << d.c;

    struct Case {
        std::string text;
        int value;
    };
    // Only the low 32 bits survive, so "100000001" gives 1 and "FFFFFFFF" gives -1, the same
    // answer as for an empty text. A text without a leading hex digit gives 0.
    const Case cases[] = {
        {"1g", 1}, {"", -1}, {"ff", 255}, {"FFFFFFFF", -1}, {"100000001", 1}, {"g", 0}, {"7fffffff", INT_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hexToInt(c.text), c.value) << c.text;
}

TEST(StringNumbers, BytesToHex) {
    const uint8_t bytes[] = {0x0A, 0xFF};
    struct Case {
        int size;
        std::string expected;
    };
    // A byte is written only if both its digits and the terminator fit. Two bytes need 2 * 2 + 1 =
    // 5; size 4 has one spare place after "0a", but half a pair is not written.
    for (const Case& c : {Case{5, "0aff"}, Case{4, "0a"}, Case{3, "0a"}, Case{2, ""}, Case{1, ""}}) {
        SCOPED_TRACE(c.size);
        char buffer[8];
        // Filled with a non-zero byte so that a missing terminator would show in the comparison.
        std::memset(buffer, 'x', sizeof buffer);
        bytesToHex(bytes, 2, buffer, c.size);
        EXPECT_STREQ(buffer, c.expected.c_str());
    }
    char untouched = 'x';
    // With size 0 nothing may be written, not even the terminator.
    bytesToHex(bytes, 2, &untouched, 0);
    EXPECT_EQ(untouched, 'x');

    const uint8_t digest[] = {0xd4, 0x1d, 0x8c, 0xd9};
    EXPECT_EQ(bytesToHexString(digest, 4), "d41d8cd9");
    EXPECT_EQ(bytesToHexString(digest, 0), "");
    std::string out = "old";
    EXPECT_EQ(bytesToHexString(out, digest, 2), "d41d");
    // A negative count is treated as no bytes and still clears the "d41d" left by the call above.
    EXPECT_EQ(bytesToHexString(out, digest, -1), "");
}

TEST(StringNumbers, UrlDecode) {
    // A plus sign is not turned into a blank. An escape takes up to two characters after the "%"
    // even if they are not digits: in "%4g1" the "g" is consumed and the "1" stays. The 0xFF for a
    // final "%" equals the low byte of -1, which hexToInt gives for an empty text. The expected
    // NUL needs the (1, '\0') constructor, since a plain literal would end before it.
    const InPlace cases[] = {
        {"a%20b+c", "a b+c"},
        {"%41%42", "AB"},
        {"%zz", std::string(1, '\0')}, // no leading digit
        {"%4g1", "\x04"
                 "1"},       // the value of the leading digits
        {"%4", "\x04"},      // cut short by the end
        {"100%", "100\xFF"}, // a final "%"
        {"plain", "plain"},
    };
    for (const InPlace& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        urlDecode(text);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(StringUtf8, Decode) {
    struct Case {
        std::string bytes;
        int result;
        std::u16string units;
    };
    // Each character gives one unit, even a four-byte one. In "\xC3(" the low bits are simply
    // joined: 3 shifted left by 6 is 0xC0, plus 0x28 from "(" makes 0xE8. A bad lead byte fails
    // the whole call, even after a valid "a".
    const Case cases[] = {
        {"A", 1, u"A"},
        {"\xC3\xA9", 1, u"\u00E9"},
        {"\xE2\x82\xAC", 1, u"\u20AC"},
        {"\xF0\x9F\x98\x80", 1, u"\uF600"}, // U+1F600 keeps its low 16 bits
        {"\xC3(", 1, u"\u00E8"},            // continuation bytes are not checked
        {"a\xE2\x82", 1, u"a"},             // the cut-off character is dropped
        {"\x80", -1, u""},                  // stray continuation byte
        {"a\xFE", -1, u""},
        {"", 0, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        char16_t buffer[8];
        EXPECT_EQ(utf8Decode(c.bytes.data(), static_cast<int>(c.bytes.size()), buffer, 8), c.result);
        // After a failure the table makes no demand on the buffer's content.
        if (c.result >= 0) {
            EXPECT_EQ(std::u16string(buffer, static_cast<size_t>(c.result)), c.units);
            EXPECT_EQ(buffer[c.result], u'\0');
        }
    }
}

TEST(StringUtf8, DecodeNeedsRoomForTheTerminator) {
    char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(utf8Decode("abc", 3, buffer, 4), 3);
    // Three units plus the terminator need 4 places. With 3 the call fails, yet the last place
    // still receives a terminator.
    EXPECT_EQ(utf8Decode("abc", 3, buffer, 3), -1);
    EXPECT_EQ(buffer[2], u'\0');
    buffer[0] = u'x';
    // Size 0 leaves no place for a terminator, so the buffer must stay as it was.
    EXPECT_EQ(utf8Decode("abc", 3, buffer, 0), -1);
    EXPECT_EQ(buffer[0], u'x');
}

TEST(StringUtf8, Encode) {
    struct Case {
        std::u16string units;
        std::string bytes;
    };
    // U+1F600 is the pair D83D DE00, and each half becomes three bytes, six in all. wideToAnsi
    // joins the same pair into the usual four bytes, so the two outputs are not interchangeable.
    const Case cases[] = {
        {u"A", "A"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"}, // each surrogate by itself
        {u"", ""},
    };
    for (const Case& c : cases) {
        char buffer[16];
        EXPECT_EQ(utf8Encode(c.units.data(), static_cast<int>(c.units.size()), buffer, 16),
                  static_cast<int>(c.bytes.size()));
        EXPECT_STREQ(buffer, c.bytes.c_str());
    }
    char small[3] = {'x', 'x', 'x'};
    // The euro sign takes 3 bytes and the terminator one more. On failure the last byte of the
    // buffer is still set to zero.
    EXPECT_EQ(utf8Encode(u"\u20AC", 1, small, 3), -1);
    EXPECT_EQ(small[2], '\0');
    EXPECT_EQ(utf8Encode(u"\u20AC", 1, small, 0), -1);
}

TEST(StringUtf8, WideStringConversions) {
    std::u16string wide = u"old";
    utf8ToWide("h\xC3\xA9", 3, wide);
    EXPECT_EQ(wide, u"h\u00E9");
    // The string still holds the result from above, so this shows that malformed input clears the
    // output. A negative length does the same below.
    utf8ToWide("\x80", 1, wide);
    EXPECT_EQ(wide, u"");
    utf8ToWide("abc", -1, wide);
    EXPECT_EQ(wide, u"");
    EXPECT_EQ(utf8ToWstring("\xE2\x82\xAC!"), u"\u20AC!");
    EXPECT_EQ(utf8ToWstring(nullptr), u"");

    std::string narrow = "old";
    wideToUtf8(u"\u20AC!", 2, narrow);
    EXPECT_EQ(narrow, "\xE2\x82\xAC!");
    wideToUtf8(u"x", -1, narrow);
    EXPECT_EQ(narrow, "");
    EXPECT_EQ(wideToUtf8String(u"caf\u00E9"), "caf\xC3\xA9");
    EXPECT_EQ(wideToUtf8String(nullptr), "");
}

TEST(StringUtf8, Latin1) {
    struct Case {
        std::string utf8;
        std::string latin1;
    };
    // A character beyond Latin-1 becomes 0xFF, not its low byte, so the euro sign cannot be told
    // from ÿ afterwards. Malformed input leaves an empty string.
    for (const Case& c : {Case{"\xC3\xA9", "\xE9"}, Case{"\xE2\x82\xAC", "\xFF"}, Case{"abc", "abc"},
                          Case{"\x80", ""}, Case{"", ""}}) {
        std::string out = "old";
        utf8ToLatin1(c.utf8.c_str(), out);
        EXPECT_EQ(out, c.latin1) << testing::PrintToString(c.utf8);
    }

    char buffer[8];
    EXPECT_EQ(latin1ToUtf8("a\xE9", 2, buffer, 8), 3);
    EXPECT_STREQ(buffer, "a\xC3\xA9");
    EXPECT_EQ(latin1ToUtf8("a\xE9", 2, buffer, 3), -1); // needs 4 with the NUL
    EXPECT_EQ(buffer[2], '\0');

    std::string out;
    EXPECT_EQ(latin1ToUtf8("\xFF\x7F", 2, out), 3);
    EXPECT_EQ(out, "\xC3\xBF\x7F");
    // The returned count covers all three input bytes, while the string ends at the first NUL, so
    // the count is not always the string's length.
    EXPECT_EQ(latin1ToUtf8("a\0b", 3, out), 3);
    EXPECT_EQ(out, "a"); // up to the first NUL
}

TEST(StringAnsi, AnsiToWide) {
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    // The size is given in bytes, not units. A null source succeeds and leaves the buffer as it
    // was.
    EXPECT_TRUE(ansiToWide(nullptr, buffer, sizeof buffer));
    EXPECT_EQ(buffer[0], u'x');

    EXPECT_TRUE(ansiToWide("\xC3\xA9\xE2\x82\xAC", buffer, sizeof buffer));
    EXPECT_EQ(std::u16string(buffer), u"\u00E9\u20AC");
    EXPECT_EQ(buffer[7], u'\0'); // the whole buffer is zeroed

    std::fill(std::begin(buffer), std::end(buffer), u'x');
    // Two units and the terminator take 3 * 2 = 6 bytes. A buffer that is too small is left
    // unchanged, whereas wideToAnsi leaves an empty string there.
    EXPECT_FALSE(ansiToWide("ab", buffer, 5)); // needs 6 bytes with the terminator
    EXPECT_EQ(buffer[0], u'x');
    EXPECT_TRUE(ansiToWide("ab", buffer, 6));
    // C0 80 is an overlong form of NUL. This conversion checks its input, while utf8Decode accepts
    // even wrong continuation bytes.
    EXPECT_FALSE(ansiToWide("\xC0\x80", buffer, sizeof buffer)); // not convertible
}

TEST(StringAnsi, AnsiToWideString) {
    EXPECT_EQ(ansiToWideString("h\xC3\xA9llo"), u"h\u00E9llo");
    // Gives a full surrogate pair, where utf8Decode would keep only the low 16 bits.
    EXPECT_EQ(ansiToWideString("\xF0\x9F\x98\x80"), u"\U0001F600");
    // One invalid byte empties the whole result; the valid "bad" before it is not kept.
    EXPECT_EQ(ansiToWideString("bad\xFF"), u"");
    EXPECT_EQ(ansiToWideString(""), u"");
    std::u16string out = u"old";
    EXPECT_EQ(ansiToWideString(out, "x"), u"x");
}

TEST(StringAnsi, WideToAnsi) {
    char buffer[7];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_TRUE(wideToAnsi(nullptr, buffer, sizeof buffer));
    EXPECT_EQ(buffer[0], 'x');

    EXPECT_TRUE(wideToAnsi(u"\u20AC\u20AC", buffer, 7));
    EXPECT_STREQ(buffer, "\xE2\x82\xAC\xE2\x82\xAC");
    // Two euro signs need 6 bytes plus the terminator. With 6 the call fails and leaves an empty
    // string, not the first sign alone.
    EXPECT_FALSE(wideToAnsi(u"\u20AC\u20AC", buffer, 6));
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(wideToAnsi(u"a\xD800", buffer, 7)); // lone surrogate
    EXPECT_STREQ(buffer, "");

    // Three bytes per unit must fit, not only two.
    EXPECT_EQ(wideToAnsi(std::u16string(u"\u20AC\u20AC\u20AC")), "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");
    // Here the pair is joined, so two units become four bytes.
    EXPECT_EQ(wideToAnsi(std::u16string(u"\U0001F600")), "\xF0\x9F\x98\x80");
    EXPECT_EQ(wideToAnsi(std::u16string(u"\xDC00")), "");
    std::string out = "old";
    EXPECT_EQ(wideToAnsi(out, u"caf\u00E9"), "caf\xC3\xA9");
}

} // namespace
