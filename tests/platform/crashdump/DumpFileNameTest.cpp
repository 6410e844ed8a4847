// test-label: unit
// The dump file's name and the arithmetic behind it, which a signal handler can run.
#include "platform/crashdump/DumpFileName.h"
#include "platform/crashdump/CivilTime.h"
#include "platform/crashdump/SignalSafeText.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

using namespace platform::crashdump;

std::string versionPart(const char* version) {
    char buffer[128];
    // The longest case takes 71 characters plus 20 for the build and bitness, so nothing is cut by
    // this buffer and a cut can only come from the version rule.
    SignalSafeText text(buffer, sizeof buffer);
    appendVersionPart(text, version, "355353", "64-bit");
    // The text is copied into the returned string before the local buffer goes away.
    return text.c_str();
}

TEST(DumpFileName, VersionTextsBecomeTheNamesVersionPart) {
    const std::string seventyOne(71, '9');
    // A null version gives no text at all, while an empty one still gets the build and bitness. A
    // comma with the space after it becomes a single underscore, and dots are kept.
    const struct Case {
        const char* version;
        std::string expected;
    } cases[] = {
        {nullptr, ""},
        {"3.2", "3.2_Build_355353_64-bit"},
        {"1, 2, 3, 4", "1_2_3_4_Build_355353_64-bit"},
        {"9.1.0.355353", "9.1.0.355353_Build_355353_64-bit"},
        {"", "_Build_355353_64-bit"},
        // Only the first 71 characters count.
        {"99999999999999999999999999999999999999999999999999999999999999999999999XYZ",
         seventyOne + "_Build_355353_64-bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version != nullptr ? c.version : "(unset)");
        EXPECT_EQ(versionPart(c.version), c.expected);
    }
}

TEST(DumpFileName, FolderVersionAndLocalTimeMakeTheName) {
    CivilTime time{2026, 12, 15, 10, 0, 0};
    char buffer[256];
    SignalSafeText name(buffer, sizeof buffer);
    // The folder is put in front as it stands, so it has to end in a slash. Month, day and time
    // are padded to two digits to keep the names the same length.
    appendDumpFileName(name, "/home/user/Desktop/", "3.2_Build_355353_64-bit", time);
    EXPECT_EQ(std::string(name.c_str()),
              "/home/user/Desktop/Ambrel_3.2_Build_355353_64-bit-2026.12.15-10.00.00.dmp");
    name.clear();
    time = CivilTime{2012, 11, 8, 14, 5, 9};
    // An empty version leaves its separators in place, which gives an underscore followed by a
    // hyphen.
    appendDumpFileName(name, "/tmp/", "", time);
    EXPECT_EQ(std::string(name.c_str()), "/tmp/Ambrel_-2012.11.08-14.05.09.dmp");
    name.clear();
    // The optional last argument is added as "-12" before the extension; without it, as above, no
    // number appears.
    appendDumpFileName(name, "/tmp/", "", time, 12);
    EXPECT_EQ(std::string(name.c_str()), "/tmp/Ambrel_-2012.11.08-14.05.09-12.dmp");
}

TEST(DumpFileName, CalendarArithmeticAgreesWithTheCLibrary) {
    // The samples sit on edges. -1 is 1969-12-31 23:59:59, which needs division that rounds down
    // and not towards zero. 951868799 is the last second of the leap day in 2000, and 4107542399
    // the last of 28 February 2100, a year without a leap day.
    const int64_t samples[] = {0,
                               -1,
                               951782400 /* 2000-02-29 */,
                               951868799,
                               4107542399,
                               1765792800,
                               1767225599 /* end of 2025 */,
                               4102444800 /* 2100-03-01 */,
                               -2208988800 /* 1900-01-01 */,
                               253402300799 /* 9999-12-31 23:59:59 */};
    for (const int64_t seconds : samples) {
        SCOPED_TRACE(seconds);
        const time_t value = static_cast<time_t>(seconds);
        tm expected{};
        ASSERT_NE(gmtime_r(&value, &expected), nullptr);
        const CivilTime time = CivilTime::fromSeconds(seconds);
        // The C library counts years from 1900 and months from 0, while CivilTime holds them as
        // they are written.
        EXPECT_EQ(time.year, expected.tm_year + 1900);
        EXPECT_EQ(time.month, static_cast<unsigned>(expected.tm_mon + 1));
        EXPECT_EQ(time.day, static_cast<unsigned>(expected.tm_mday));
        EXPECT_EQ(time.hour, static_cast<unsigned>(expected.tm_hour));
        EXPECT_EQ(time.minute, static_cast<unsigned>(expected.tm_min));
        EXPECT_EQ(time.second, static_cast<unsigned>(expected.tm_sec));
    }
}

TEST(DumpFileName, TextThatDoesNotFitIsCutAndSaysSo) {
    // Room for seven characters and the terminating zero. "abc1234" fills it exactly and does not
    // yet count as full.
    char buffer[8];
    SignalSafeText text(buffer, sizeof buffer);
    text.append("abc").appendDecimal(1234);
    EXPECT_FALSE(text.full());
    EXPECT_EQ(std::string(text.c_str()), "abc1234");
    // The character that finds no room is dropped and sets the flag; the text before it stays
    // whole and terminated.
    text.append('x');
    EXPECT_TRUE(text.full());
    EXPECT_EQ(std::string(text.c_str()), "abc1234");
    text.clear();
    // The hex form has 0x and sixteen digits, so only "0x00000" fits, and the number appended
    // after it adds nothing.
    text.appendHex(0xdead).appendSigned(-5);
    EXPECT_EQ(std::string(text.c_str()), "0x00000");
    char wide[32];
    SignalSafeText number(wide, sizeof wide);
    // With enough room the parts take 18, 1, 3, 1 and 3 characters, 26 in all.
    number.appendHex(0xdeadbeef).append(' ').appendSigned(-42).append(' ').appendPadded(7, 3);
    EXPECT_EQ(std::string(number.c_str()), "0x00000000deadbeef -42 007");
}

} // namespace
