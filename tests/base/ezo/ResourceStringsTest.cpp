/*
 * Checks the lookup of numbered texts in a string table and their printf-style formatting,
 * including the two length limits. Texts come either from the program's own table or from a small
 * table the fixture builds. Loading from a given table also makes it the current resource module,
 * which is process-wide state that the fixture resets after each test.
 */
#include "base/ezo/ResourceStrings.h"
#include "platform/system/StringTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The attribute lets the compiler check the arguments of each call against its format.
std::string viaFormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string viaFormatString(const char* format, ...) {
    std::string out = "junk";
    va_list args;
    va_start(args, format);
    formatString(out, format, args);
    va_end(args);
    return out;
}

class ResourceStringsTest : public testing::Test {
protected:
    // The table is a fixture member and is destroyed after this runs, so the process-wide pointer
    // to it must be cleared first.
    void TearDown() override { platform::StringTable::setResourceModule(nullptr); }

    std::unique_ptr<platform::StringTable> table =
        platform::StringTable::fromText("10\tHello %s, you have %d messages\n"
                                        "11\t100%% sure\n"
                                        "12\t\n"
                                        "13\t" +
                                        std::string(3000, 'x') + "\n");
};

TEST_F(ResourceStringsTest, ProgramTableTextsInBothShapes) {
    EXPECT_EQ(FormatResourceString(48038), "Setting up tunnels...");
    std::string out = "junk";
    EXPECT_EQ(&FormatResourceString(out, 48038), &out);
    EXPECT_EQ(out, "Setting up tunnels...");
}

TEST_F(ResourceStringsTest, MissingEntryGivesEmptyText) {
    // Searches for a free number, so the test holds whatever entries the program table has.
    uint32_t missing = 1;
    while (platform::StringTable::program().contains(missing))
        ++missing;
    std::string out = "junk";
    EXPECT_EQ(FormatResourceString(out, missing, "%s"), "");
    EXPECT_EQ(FormatResourceString(missing), "");
    out = "junk";
    EXPECT_EQ(loadResourceString(out, table.get(), 99, 1), "");
}

TEST_F(ResourceStringsTest, FormatsTheGivenModulesTextAndSelectsIt) {
    std::string out;
    EXPECT_EQ(loadResourceString(out, table.get(), 10, "Ann", 3), "Hello Ann, you have 3 messages");
    EXPECT_EQ(&platform::StringTable::resourceModule(), table.get());
    // An entry is formatted even when no arguments are given, which is why the doubled percent
    // sign shrinks to one.
    EXPECT_EQ(loadResourceString(out, table.get(), 11), "100% sure");
    EXPECT_EQ(loadResourceString(out, table.get(), 12), "");
    // A null module selects the program's table again.
    EXPECT_EQ(loadResourceString(out, nullptr, 48038), "Setting up tunnels...");
    EXPECT_EQ(&platform::StringTable::resourceModule(), &platform::StringTable::program());
}

TEST_F(ResourceStringsTest, OutsideTextIsAnArgumentNeverAFormat) {
    std::string out;
    // The argument is inserted once and not scanned again; read as a format, its %n would make
    // printf write to memory.
    EXPECT_EQ(loadResourceString(out, table.get(), 10, "%s%n%x", 1), "Hello %s%n%x, you have 1 messages");
}

TEST_F(ResourceStringsTest, EntriesAreCutLikeTheResourceBuffer) {
    std::string out;
    // The 3000-byte entry is cut at 2047 bytes, a different limit from the 1023 of formatString.
    EXPECT_EQ(loadResourceString(out, table.get(), 13), std::string(2047, 'x'));
}

TEST(FormatString, FormatsAndCutsAt1023Bytes) {
    EXPECT_EQ(viaFormatString("%d-%s", 5, "x"), "5-x");
    EXPECT_EQ(viaFormatString("%s", ""), "");
    EXPECT_EQ(viaFormatString("%s", std::string(1023, 'a').c_str()), std::string(1023, 'a'));
    EXPECT_EQ(viaFormatString("%s", std::string(5000, 'a').c_str()), std::string(1023, 'a'));
    // A cut never leaves half a character behind.
    EXPECT_EQ(viaFormatString("%s\xC3\xA9", std::string(1022, 'a').c_str()), std::string(1022, 'a'));
    // 1021 bytes plus the two-byte character make exactly 1023 and fit; with 1022 before it, only
    // its first byte would fit, so the whole character goes.
    EXPECT_EQ(viaFormatString("%s\xC3\xA9", std::string(1021, 'a').c_str()),
              std::string(1021, 'a') + "\xC3\xA9");
}

} // namespace
