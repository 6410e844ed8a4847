/*
 * Checks three forms of replacing %NAME% in text, which differ mainly in what happens to a name
 * they cannot resolve: one drops it, the other two leave it as written. The fixture sets the
 * variables before each test and points TEMP and TMP to a shared folder, so that the tables can
 * show the private folder being used in their place. The last test makes that folder unusable and
 * looks at how each form fails.
 */
#include "base/system/EnvironmentUtilities.h"

#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

namespace {

class EnvironmentUtilitiesTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("AMBREL_TEST_A", "alpha", 1);
        // 600 bytes, so that its expansion exceeds the 520 which the last row for the leading form
        // tests.
        setenv("AMBREL_TEST_LONG", std::string(600, 'l').c_str(), 1);
        unsetenv("AMBREL_TEST_UNSET");
        setenv("TEMP", "/tmp", 1); // inherited shared folders are never used
        setenv("TMP", "/tmp", 1);
        temp = platform::Paths::privateTempFolder();
    }
    void TearDown() override {
        unsetenv("TEMP");
        unsetenv("TMP");
    }

    std::string temp;
};

TEST_F(EnvironmentUtilitiesTest, ExpandEnvironmentVariables) {
    struct Row {
        const char* text;
        std::string expected;
    };
    // Signs are paired from left to right. In the row with three '%' in the middle, the first pair
    // gives alpha, the next two signs give one '%', the name after them is plain text, and the
    // last sign stays.
    const Row rows[] = {
        {"", ""},
        {"plain", "plain"},
        {"%AMBREL_TEST_A%", "alpha"},
        {"x%AMBREL_TEST_A%y", "xalphay"},
        {"x%AMBREL_TEST_UNSET%y", "xy"},
        {"%%", "%"},
        {"100%%", "100%"},
        {"a%%b%%c", "a%b%c"},
        {"100%", "100%"},
        {"x%AMBREL_TEST_A", "xalpha"}, // a final name without its closing '%'
        {"x%AMBREL_TEST_UNSET", "x"},
        {"%AMBREL_TEST_A%%AMBREL_TEST_A%", "alphaalpha"},
        {"%AMBREL_TEST_A%%%AMBREL_TEST_A%", "alpha%AMBREL_TEST_A%"}, // the last '%' opens an empty name
        {"%TEMP%\\debug.txt", temp + "\\debug.txt"},
        {"%tmp%", temp},
        {"%Temp%", temp},
    };
    // Starts filled, to show that the result replaces the old content and is not appended to it.
    std::string out = "previous";
    for (const Row& row : rows) {
        EXPECT_EQ(expandEnvironmentVariables(row.text), row.expected) << row.text;
        expandEnvironmentVariables(out, row.text);
        EXPECT_EQ(out, row.expected) << row.text;
    }
    // Null counts as empty text, and the form with an output clears it.
    EXPECT_EQ(expandEnvironmentVariables(nullptr), "");
    expandEnvironmentVariables(out, nullptr);
    EXPECT_EQ(out, "");
}

TEST_F(EnvironmentUtilitiesTest, SystemFormKeepsWhatItCannotExpand) {
    struct Row {
        std::string text;
        std::string expected;
    };
    // The '%' after an unknown name may open the next one: in %AMBREL_TEST_UNSET%AMBREL_TEST_A%
    // the first name stays without its closing sign, which then starts the second name and gives
    // alpha. Doubled signs are not reduced here.
    const Row rows[] = {
        {"", ""},
        {"%AMBREL_TEST_A%\\x", "alpha\\x"},
        {"%AMBREL_TEST_UNSET%\\x", "%AMBREL_TEST_UNSET%\\x"},
        {"%%", "%%"},
        {"%AMBREL_TEST_A", "%AMBREL_TEST_A"},
        {"%%AMBREL_TEST_A%%", "%alpha%"},
        {"%AMBREL_TEST_UNSET%AMBREL_TEST_A%", "%AMBREL_TEST_UNSETalpha"},
        {"%TEMP%/f", temp + "/f"},
    };
    for (const Row& row : rows) {
        std::string out = "previous";
        EXPECT_TRUE(expandEnvironmentStrings(out, row.text, 520)) << row.text;
        EXPECT_EQ(out, row.expected) << row.text;
    }
    std::string out = "previous";
    // The limit includes the terminating zero: three characters need 4.
    EXPECT_TRUE(expandEnvironmentStrings(out, "abc", 4));
    EXPECT_EQ(out, "abc");
    out = "previous";
    EXPECT_FALSE(expandEnvironmentStrings(out, "abc", 3)); // no room for the NUL
    EXPECT_EQ(out, "previous");
}

TEST_F(EnvironmentUtilitiesTest, ExpandLeadingEnvironmentVariable) {
    struct Row {
        std::string text;
        std::string expected;
    };
    // Leading blanks are removed even when no variable follows. Expansion needs '%' as the first
    // character after them and then covers everything up to the last '%'.
    const Row rows[] = {
        {"%AMBREL_TEST_A%\\x", "alpha\\x"},
        {" \t\r\n%AMBREL_TEST_A%\\x", "alpha\\x"},
        {"   plain", "plain"},
        {"   ", ""},
        {"", ""},
        {"%TEMP%\\debug.txt", temp + "\\debug.txt"},
        {"x%AMBREL_TEST_A%", "x%AMBREL_TEST_A%"}, // not leading
        {"%AMBREL_TEST_UNSET%\\x", "%AMBREL_TEST_UNSET%\\x"},
        {"%only", "%only"},
        {"%", "%"},
        {"%AMBREL_TEST_A%\\%AMBREL_TEST_A%\\y", "alpha\\alpha\\y"}, // through the last '%'
        {"%AMBREL_TEST_LONG%\\x", "%AMBREL_TEST_LONG%\\x"},         // beyond 520 bytes
    };
    for (const Row& row : rows) {
        std::string text = row.text;
        expandLeadingEnvironmentVariable(text);
        EXPECT_EQ(text, row.expected) << row.text;
    }
}

// A private folder that others can reach is not used: %TEMP% then cannot be expanded.
TEST_F(EnvironmentUtilitiesTest, UnsafeTemporaryFolderIsNeverUsed) {
    // Lets the group and others read and enter the folder, which is enough for it to be rejected.
    ASSERT_EQ(chmod(temp.c_str(), 0755), 0);
    std::string text = "%TEMP%\\debug.txt";
    expandLeadingEnvironmentVariable(text);
    std::string out = "previous";
    // The three forms report the failure differently: the leading form leaves its text alone, this
    // one returns false and keeps out, and the last one throws.
    const bool expanded = expandEnvironmentStrings(out, "%TEMP%", 520);
    bool threw = false;
    try {
        expandEnvironmentVariables("%TEMP%");
    } catch (const std::runtime_error&) {
        threw = true;
    }
    // Restored ahead of the checks, so later tests find a private folder again whatever the
    // outcome here.
    chmod(temp.c_str(), 0700);
    EXPECT_EQ(text, "%TEMP%\\debug.txt");
    EXPECT_FALSE(expanded);
    EXPECT_EQ(out, "previous");
    EXPECT_TRUE(threw);
}

} // namespace
