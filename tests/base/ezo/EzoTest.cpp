/*
 * Checks an error value made of a numeric code and an ordered list of text details: how it is
 * built, copied, thrown, parsed from a line of text and turned back into text. Parsing may also
 * store the line's message in a message catalogue, and formatting takes its text from there. That
 * catalogue is one instance shared by these tests and is not reset between them, so a new test
 * needs a code that no other test stores.
 */
#include "base/ezo/Ezo.h"
#include "base/ezo/EzoMessageCatalog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies by length, not up to a NUL, so the value a, NUL, b comes out with all 3 bytes.
Pairs detailsOf(const Ezo& error) {
    Pairs out;
    SlimStringMapper::Iterator it = error.getDetails().begin();
    while (const SlimStringMapper::Pair* pair = it.next()) {
        out.emplace_back(std::string(pair->key.getData(), static_cast<size_t>(pair->key.getLength())),
                         std::string(pair->value.getData(), static_cast<size_t>(pair->value.getLength())));
    }
    return out;
}

EzoMessageCatalog& catalog() {
    return EzoMessageCatalog::instance();
}

uint32_t networkOrder(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Splits the port by shifting, so 443 (0x01BB) becomes 01 BB in memory whatever the machine's byte
// order.
uint16_t networkOrder(uint16_t port) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

TEST(Ezo, ConstructorsAndDetailForms) {
    EXPECT_EQ(Ezo().getCode(), 0u);
    EXPECT_EQ(Ezo(5030008).getCode(), 5030008u);
    EXPECT_EQ(detailsOf(Ezo(1, "k", "v")), (Pairs{{"k", "v"}}));
    EXPECT_EQ(detailsOf(Ezo(1, "k", std::string("a\0b", 3))), (Pairs{{"k", std::string("a\0b", 3)}}));
    EXPECT_EQ(Ezo(1, "k", static_cast<const char*>(nullptr)).getDetails().getCount(), 0);

    Ezo e(2);
    e.addDetail("text", "t")
        .addDetail("string", std::string("s"))
        .addDetail("negative", -42)
        .addDetail("zero", 0);
    // A null key or a null value drops the pair without breaking the chain, so the list below
    // still has four entries.
    e.addDetail(nullptr, "x").addDetail("y", static_cast<const char*>(nullptr));
    EXPECT_EQ(detailsOf(e), (Pairs{{"text", "t"}, {"string", "s"}, {"negative", "-42"}, {"zero", "0"}}));
}

TEST(Ezo, AddressDetailWithAndWithoutPort) {
    Ezo e(1);
    e.addAddressDetail("to", networkOrder(10, 0, 0, 1), networkOrder(443));
    // Port 0 means no port: the colon is left out too.
    e.addAddressDetail("bare", networkOrder(192, 168, 200, 254), 0);
    e.addAddressDetail("high", networkOrder(255, 255, 255, 255), networkOrder(65535));
    EXPECT_EQ(
        detailsOf(e),
        (Pairs{{"to", "10.0.0.1:443"}, {"bare", "192.168.200.254"}, {"high", "255.255.255.255:65535"}}));
}

TEST(Ezo, CopiesKeepDetailsInOrder) {
    Ezo original(7, "k", "1");
    original.addDetail("k", "2").addDetail("j", "3");
    Ezo copy(original);
    Ezo assigned(9, "old", "x");
    assigned = original;
    // Emptying the source after both copies shows that they hold their own details; assigned has
    // also lost its old pair.
    original.getDetails().clear();
    EXPECT_EQ(copy.getCode(), 7u);
    EXPECT_EQ(detailsOf(copy), (Pairs{{"k", "1"}, {"k", "2"}, {"j", "3"}}));
    EXPECT_EQ(assigned.getCode(), 7u);
    EXPECT_EQ(detailsOf(assigned), detailsOf(copy));
}

TEST(Ezo, ThrownByValueCaughtByReference) {
    try {
        throw Ezo(5030008, "Error", std::string("refused"));
    } catch (const Ezo& e) {
        EXPECT_EQ(e.getCode(), 5030008u);
        // The key was stored as Error, so this lookup passes only if find ignores case.
        EXPECT_STREQ(e.getDetails().find("error"), "refused");
    }
}

struct ParseCase {
    const char* name;
    std::string text;
    int length; // -1: the whole text
    // Text without a usable code leaves this one in place, so such cases give the same number here
    // and in codeAfter.
    uint32_t codeBefore;
    uint32_t codeAfter;
    Pairs details;
    const char* catalogueText; // null: the parse adds no catalogue entry
};

class EzoParse : public testing::TestWithParam<ParseCase> {};

TEST_P(EzoParse, Reads) {
    const ParseCase& c = GetParam();
    const size_t n = c.length < 0 ? c.text.size() : static_cast<size_t>(c.length);
    // The catalogue keeps entries from earlier cases: with a code used twice, the check for an
    // absent entry could fail, or a text check could read the older message.
    ASSERT_FALSE(catalog().contains(c.codeAfter)) << "choose a code no other case uses";
    // Exactly n bytes and no terminator, as the channel engine hands them over: reading one byte
    // more is an error under AddressSanitizer.
    std::unique_ptr<char[]> bytes(new char[n == 0 ? 1 : n]);
    std::memcpy(bytes.get(), c.text.data(), std::min(n, c.text.size()));

    Ezo e(c.codeBefore);
    e.parse(bytes.get(), static_cast<int>(n));
    EXPECT_EQ(e.getCode(), c.codeAfter);
    EXPECT_EQ(detailsOf(e), c.details);
    EzoMessageEntry entry;
    if (c.catalogueText == nullptr) {
        EXPECT_FALSE(catalog().copyEntry(c.codeAfter, entry));
    } else {
        ASSERT_TRUE(catalog().copyEntry(c.codeAfter, entry));
        EXPECT_EQ(entry.text, c.catalogueText);
        // The one message in the parsed line serves as both texts.
        EXPECT_EQ(entry.userText, c.catalogueText);
        EXPECT_EQ(entry.help, "");
        EXPECT_TRUE(entry.replaceable);
    }
}

// A leading number from 1 to 2147483647 is taken as the code; any other start is message text,
// filed under the code the object already had. The message ends before the word that touches the
// first equals sign, and commas separate the pairs after it. The given length is a hard end: 11
// bytes of "7700005 Cut here key=value" are "7700005 Cut", so neither the rest of the message nor
// the pair is seen. A NUL ends the text earlier still.
INSTANTIATE_TEST_SUITE_P(
    Table, EzoParse,
    testing::Values(
        ParseCase{"PartExample",
                  "5030099 Host not found name=abc, port=443",
                  -1,
                  0,
                  5030099,
                  {{"name", "abc"}, {"port", "443"}},
                  "Host not found"},
        ParseCase{"OnlyACode", "7700001", -1, 5, 7700001, {}, nullptr},
        ParseCase{
            "WordFirstKeepsCode", "Host gone name=x", -1, 7700002, 7700002, {{"name", "x"}}, "Host gone"},
        ParseCase{"KeyRightAfterCode", "7700003 name=abc", -1, 0, 7700003, {{"name", "abc"}}, nullptr},
        ParseCase{"NoDetails", "7700004 Just a message", -1, 0, 7700004, {}, "Just a message"},
        ParseCase{"UnterminatedBoundedByLength", "7700005 Cut here key=value", 11, 0, 7700005, {}, "Cut"},
        ParseCase{
            "UnterminatedValueAtEnd", "7700006 M key=valueXYZ", 19, 0, 7700006, {{"key", "value"}}, "M"},
        ParseCase{"NulBeforeLength", std::string("7700007 Msg\0 key=v", 18), -1, 0, 7700007, {}, "Msg"},
        ParseCase{
            "TextAfterLastValueIgnored", "7700008 M a=1, trailing words", -1, 0, 7700008, {{"a", "1"}}, "M"},
        ParseCase{"EmptyAndBlankValues",
                  "7700009 M a=, b=x y,c=z",
                  -1,
                  0,
                  7700009,
                  {{"a", ""}, {"b", "x y"}, {"c", "z"}},
                  "M"},
        ParseCase{"LeadingBlanks", "  7700010 Msg", -1, 0, 7700010, {}, "Msg"},
        ParseCase{"ZeroIsNoCode", "0 zero text", -1, 7700011, 7700011, {}, "0 zero text"},
        ParseCase{"OverlongNumberIsNoCode", "99999999999 big", -1, 7700012, 7700012, {}, "99999999999 big"},
        ParseCase{"AboveSignedRangeIsNoCode", "2147483648 big", -1, 7700013, 7700013, {}, "2147483648 big"},
        ParseCase{"LargestCode", "2147483647 top", -1, 0, 2147483647, {}, "top"},
        ParseCase{"EmptyInput", "", 0, 7700014, 7700014, {}, nullptr},
        ParseCase{"CodeAndBlankOnly", "7700015 ", -1, 0, 7700015, {}, nullptr}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(Ezo, ParseLeavesExistingCatalogueEntriesAlone) {
    ASSERT_TRUE(catalog().insert(7700100, "Fixed", "Fixed user", "help", false, false));
    Ezo e;
    // The length 18 covers the whole text, so the parse does see a message and must still leave
    // the stored one alone.
    e.parse("7700100 Other text", 18);
    EXPECT_EQ(e.getCode(), 7700100u);
    EXPECT_EQ(catalog().getText(7700100), "Fixed");
    EXPECT_EQ(catalog().getUserMessage(7700100), "Fixed user");
}

TEST(Ezo, NullTextChangesNothing) {
    Ezo e(3);
    // The length of 10 beside a null pointer shows that the pointer is checked before the length
    // is relied on.
    e.parse(nullptr, 10);
    EXPECT_EQ(e.getCode(), 3u);
    EXPECT_EQ(e.getDetails().getCount(), 0);
}

TEST(Ezo, ToStringAndUserMessage) {
    ASSERT_TRUE(
        catalog().insert(7700200, "Cannot reach [$host]", "Server [$host] is down", "", false, false));
    // The host detail fills the placeholder in both texts and is therefore not listed again; extra
    // has no placeholder and goes to the Details line.
    Ezo e(7700200, "host", "ap.example");
    e.addDetail("extra", "1");
    std::string out = "junk";
    EXPECT_EQ(&e.toString(out), &out);
    EXPECT_EQ(out, "7700200 Cannot reach ap.example\r\nDetails, extra=1");
    EXPECT_EQ(e.toString(), out);
    EXPECT_EQ(e.getUserMessage(out, true), "7700200 Server ap.example is down\r\nDetails, extra=1");
    EXPECT_EQ(e.getUserMessage(out, false), "Server ap.example is down\r\nDetails, extra=1");
    EXPECT_EQ(e.getUserMessage(false), out);
}

TEST(Ezo, UnknownCodeFormatsAsCodeAndDetails) {
    Ezo e(7700300, "k", "v");
    // The blank after the code stays even though the catalogue has no text for it.
    EXPECT_EQ(e.toString(), "7700300 \r\nDetails, k=v");
    // With neither code nor text ahead of it, the Details part starts without a line break.
    EXPECT_EQ(e.getUserMessage(false), "Details, k=v");
    EXPECT_EQ(Ezo(7700301).getUserMessage(true), "7700301 ");
    EXPECT_EQ(Ezo(7700301).getUserMessage(false), "");
}

} // namespace
