// test-label: unit
// The text steps of starting a command: prefixes, environment references, the ANSI form and the
// split into program and parameters.
#include "session/commands/CommandText.h"

#include "fixtures/process/ScopedAmbrelRoot.h"
#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Tries the steps of CommandText one at a time, mostly with tables. The tables hold plain strings,
// which these helpers turn into UTF-16 and back, since most of the steps work on wide text.
// expanded() passes lookUp in place of the environment, so the expansion results do not depend on
// the machine; only the test of environmentValue touches real variables.
std::u16string wide(const std::string& text) {
    return std::u16string(text.begin(), text.end()); // ASCII only
}

std::string narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end()); // ASCII only
}

// A, B and the long ones are defined; everything else is not.
std::u16string lookUp(const std::u16string& name) {
    static const std::map<std::string, std::string> values = {
        {"A", "x"},
        {"B", "yy"},
        {"EMPTY", ""},
        {"LONG511", std::string(511, 'v')},
        {"LONG512", std::string(512, 'v')},
        {"HUNDRED", std::string(100, 'h')},
    };
    const auto found = values.find(narrow(name));
    // An undefined name and one defined as empty both give an empty text, so the expansion treats
    // them alike.
    return found != values.end() ? wide(found->second) : u"";
}

std::string expanded(const std::string& text) {
    std::u16string work = wide(text);
    CommandText::expandReferences(work, lookUp);
    return narrow(work);
}

TEST(CommandTextExpansion, Table) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"%A%", "x"},
        {"%A%%B%", "xyy"},
        {"run %NOSUCHVAR%now", "run now"},
        {"run %EMPTY%now", "run now"},
        {"100% sure", "100% sure"},
        {"ends in %", "ends in %"},
        {"%A% and 50%", "x and 50%"},
        {"a%%b", "ab"},
        {"%B%%", "yy%"},
        {"no reference", "no reference"},
        {"<%LONG511%>", "<" + std::string(511, 'v') + ">"},
        {"<%LONG512%>", "<>"},
        // The value inserted is not scanned again.
        {"%A%B%", "xB%"},
    };
    // Two percent signs enclose a name and a single one stays as it is. %% is a reference with an
    // empty name and vanishes, while in %B%% the first two signs form the pair and the third is
    // left over. A value of 511 characters is inserted, but one of 512 counts as empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expanded(c.text), c.expected);
    }
}

TEST(CommandTextExpansion, LengthLimits) {
    // 1022 characters are expanded, 1023 are not.
    const std::string reference = "%A%";
    const std::string short1022 = std::string(1022 - reference.size(), 'c') + reference;
    // 1019 + 3 characters are within the limit, and the reference shrinks to the single x.
    EXPECT_EQ(expanded(short1022), std::string(1019, 'c') + "x");
    const std::string long1023 = std::string(1023 - reference.size(), 'c') + reference;
    EXPECT_EQ(expanded(long1023), long1023);

    // A value that would make the text longer than 1023 ends the scan; the rest stays as written.
    const std::string fill(1022 - 9 - 3 - 3, 'f'); // 1007
    const std::string text = "%A%" + fill + "%HUNDRED%%B%";
    // 3 + 1007 + 9 + 3 = 1022, just short enough to be expanded at all.
    ASSERT_EQ(text.size(), 1022u);
    // After %A% the text has 1020 characters, and %HUNDRED% would make it 1020 - 9 + 100 = 1111.
    // The scan stops there, so %B% stays too, although its value would fit.
    EXPECT_EQ(expanded(text), "x" + fill + "%HUNDRED%%B%");
    // Up to exactly 1023 it fits.
    EXPECT_EQ(expanded(std::string(923, 'e') + "%HUNDRED%"), std::string(923, 'e') + std::string(100, 'h'));
    // 924 + 100 is 1024, one too many, where 923 + 100 is exactly 1023.
    EXPECT_EQ(expanded(std::string(924, 'e') + "%HUNDRED%"), std::string(924, 'e') + "%HUNDRED%");
}

TEST(CommandTextExpansion, TempIsThePrivateTemporaryFolder) {
    ScopedAmbrelRoot root;
    const std::u16string folder = wide(platform::Paths::privateTempFolder());
    // TEMP points elsewhere on purpose: the lookup must give the private folder and not this
    // value.
    setenv("TEMP", "/tmp", 1);
    EXPECT_EQ(CommandText::environmentValue(u"TEMP"), folder);
    EXPECT_EQ(CommandText::environmentValue(u"tmp"), folder);
    setenv("AMBREL_TEXT_VALUE", "value", 1);
    EXPECT_EQ(CommandText::environmentValue(u"AMBREL_TEXT_VALUE"), u"value");
    unsetenv("AMBREL_TEXT_NONE");
    EXPECT_EQ(CommandText::environmentValue(u"AMBREL_TEXT_NONE"), u"");
    EXPECT_EQ(CommandText::environmentValue(u""), u"");
}

TEST(CommandTextPrefix, Table) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"dynamic:a.exe", "a.exe"}, {"DyNaMiC:a.exe", "a.exe"},       {"static:a.exe", "a.exe"},
        {"STATIC:a.exe", "a.exe"},  {"dynamic", "dynamic"},           {"static:", ""},
        {" static:a", " static:a"}, {"dynamic:static:a", "static:a"},
    };
    // The prefix goes only from the very start, only with its colon and only once, so
    // dynamic:static:a leaves static:a.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(narrow(CommandText::withoutPrefix(wide(c.text))), c.expected);
    }
}

TEST(CommandTextSplit, Table) {
    struct Case {
        std::string text;
        std::string program;
        std::string parameters;
        std::string commandLine;
    } cases[] = {
        {"\"/opt/my tools/run\" -q -r", "/opt/my tools/run", "-q -r", "\"/opt/my tools/run\" -q -r"},
        {"a.exe  -q", "a.exe", " -q", "a.exe  -q"},
        {"a.exe", "a.exe", "", "a.exe "},
        {"\"a b\"", "a b", "", "\"a b\" "},
        {"\"prog\"-x", "prog", "-x", "prog -x"},
        {"\"unterminated -x", "unterminated -x", "", "\"unterminated -x\" "},
        {"\"a\\\"b\" c", "a\\\"b", "c", "a\\\"b c"},
        {"a.exe ", "a.exe", "", "a.exe "},
        {"", "", "", " "},
    };
    // A quoted program ends at the next quote without a backslash before it, or at the end of the
    // text. One space after the program is dropped and a second stays with the parameters. The
    // command line puts quotes around a program that contains a space and adds one space after it,
    // even without parameters.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CommandText::Split split = CommandText::split(wide(c.text));
        EXPECT_EQ(split.program, c.program);
        EXPECT_EQ(split.parameters, c.parameters);
        EXPECT_EQ(CommandText::commandLine(split), c.commandLine);
    }
}

TEST(CommandTextAnsi, FitsTheBufferOrBecomesEmpty) {
    EXPECT_EQ(CommandText::toAnsi(u"caf\u00e9"), "caf\xc3\xa9");
    // 2047 characters and a NUL make 2048. One character more gives an empty text and not a
    // shortened command.
    EXPECT_EQ(CommandText::toAnsi(std::u16string(2047, u'a')), std::string(2047, 'a'));
    EXPECT_EQ(CommandText::toAnsi(std::u16string(2048, u'a')), "");
    // Half of a surrogate pair is no character and cannot be converted, so the whole text becomes
    // empty.
    EXPECT_EQ(CommandText::toAnsi(std::u16string(1, char16_t(0xD800))), "");
}

} // namespace
