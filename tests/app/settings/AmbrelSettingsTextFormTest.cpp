// test-label: unit
// Text forms the settings document exchanges: booleans, and the ANSI code page against UTF-8.
#include "app/settings/AmbrelSettings.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Checks the static text conversions of AmbrelSettings, which need no settings object. A table
// drives StringToBool, and fixed byte strings go through ToUtf8 and FromUtf8 to show that valid
// UTF-8 passes unchanged while invalid input gives an empty result.
struct BoolCase {
    const char* label;
    std::string text;
    bool value;
};

void PrintTo(const BoolCase& value, std::ostream* out) {
    *out << value.label;
}

class StringToBoolCase : public testing::TestWithParam<BoolCase> {};

TEST_P(StringToBoolCase, IsTrueOnlyForTrueInAnyCase) {
    EXPECT_EQ(AmbrelSettings::StringToBool(GetParam().text), GetParam().value)
        << '"' << GetParam().text << '"';
}

// The whole text must match, so blanks are not trimmed and a longer word fails. The NulInside text
// is built with its length of 6, since a plain literal would end at the NUL and be just "true".
const BoolCase kBoolCases[] = {
    {"LowerTrue", "true", true},
    {"UpperTrue", "TRUE", true},
    {"MixedTrue", "tRuE", true},
    {"LowerFalse", "false", false},
    {"CapitalFalse", "False", false},
    {"Empty", "", false},
    {"Digit", "1", false},
    {"Yes", "yes", false},
    {"LeadingBlank", " true", false},
    {"TrailingBlank", "true ", false},
    {"Longer", "truex", false},
    {"NulInside", std::string("true\0x", 6), false},
};

INSTANTIATE_TEST_SUITE_P(Texts, StringToBoolCase, testing::ValuesIn(kBoolCases),
                         [](const testing::TestParamInfo<BoolCase>& info) { return info.param.label; });

TEST(AmbrelSettingsTextForms, CodePageTextComesBackUnchanged) {
    // The literal is split because a hex escape takes in every hex digit after it: \x9F followed
    // by e would be read as one escape.
    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e \xE2\x82\xAC \xF0\x9F\x98\x80"; // ü ß € and a character beyond 16 bits
    EXPECT_EQ(AmbrelSettings::ToUtf8(text), text);
    EXPECT_EQ(AmbrelSettings::FromUtf8(text), text);
    EXPECT_EQ(AmbrelSettings::FromUtf8(AmbrelSettings::ToUtf8(text)), text);
}

TEST(AmbrelSettingsTextForms, TextThatIsNotUtf8ConvertsToNothing) {
    // A lone E9 byte is an unfinished sequence, and C0 AF is an overlong form. The valid "caf"
    // before the bad byte is not kept either.
    EXPECT_EQ(AmbrelSettings::ToUtf8("caf\xE9"), "");
    EXPECT_EQ(AmbrelSettings::FromUtf8("\xC0\xAF"), "");
    EXPECT_EQ(AmbrelSettings::ToUtf8(""), "");
}

} // namespace
