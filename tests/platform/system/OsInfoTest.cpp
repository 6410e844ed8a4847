/*
 * Checks three answers about the system: the fixed Windows record, the override that replaces it
 * for the whole process, and the text describing the real host. The host's text is compared with
 * what uname reports and with os-release files written here, so the tests do not depend on the
 * distribution they run on.
 */
#include "platform/system/OsInfo.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Apart from the processor architecture, which follows the build target, the expected values are
// the same on every host.
TEST(OsInfo, SystemReportsACurrentWindowsWorkstation) {
    const platform::OsInfo info = platform::systemOsInfo();
    EXPECT_EQ(info.version.size, 156u);
    EXPECT_EQ(info.version.majorVersion, 6u);
    EXPECT_EQ(info.version.minorVersion, 2u);
    EXPECT_EQ(info.version.buildNumber, 9200u);
    EXPECT_EQ(info.version.platformId, platform::kPlatformWin32Nt);
    EXPECT_EQ(info.version.productType, platform::kProductWorkstation);
    EXPECT_STREQ(info.version.servicePack, "");
    EXPECT_EQ(info.productInfoType, 0u);
    EXPECT_FALSE(info.serverR2);
#if defined(__x86_64__)
    EXPECT_EQ(info.processorArchitecture, platform::kProcessorAmd64);
#elif defined(__aarch64__)
    EXPECT_EQ(info.processorArchitecture, platform::kProcessorArm64);
#endif
}

TEST(OsInfo, OverrideReplacesTheRecordUntilCleared) {
    platform::OsInfo xp;
    xp.version.majorVersion = 5;
    xp.version.minorVersion = 1;
    xp.version.buildNumber = 2600;
    std::strcpy(xp.version.servicePack, "Service Pack 3");
    // The override is state shared by the whole process. Without the clearing below, later tests
    // in this process would still read version 5.1.
    platform::overrideOsInfo(xp);
    EXPECT_EQ(platform::currentOsInfo().version.majorVersion, 5u);
    EXPECT_STREQ(platform::currentOsInfo().version.servicePack, "Service Pack 3");
    platform::clearOsInfoOverride();
    EXPECT_EQ(platform::currentOsInfo().version.majorVersion, 6u);
    EXPECT_EQ(platform::currentOsInfo().version.buildNumber, 9200u);
}

TEST(OsInfo, TheRealSystemTextNamesTheDistributionTheKernelAndTheMachine) {
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    const std::string kernel = std::string(name.sysname) + " " + name.release + ", " + name.machine;
    const std::string folder = std::getenv("AMBREL_ROOT") != nullptr ? std::getenv("AMBREL_ROOT") : "/tmp";
    const struct {
        const char* content; // null: no file
        std::string expected;
    } rows[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm), " + kernel},
        {"PRETTY_NAME='Test OS'\n", "Test OS, " + kernel},
        {"PRETTY_NAME=Plain\n", "Plain, " + kernel},
        {"ID=none\n", kernel},
        {nullptr, kernel},
    };
    // Each row gets its own file name, so the last row's path is one this test never writes.
    int index = 0;
    for (const auto& row : rows) {
        const std::string path = folder + "/os-release-" + std::to_string(index++);
        // The temporary stream is closed at the end of the statement, so the content is in the
        // file before realSystemText opens it.
        if (row.content != nullptr)
            std::ofstream(path) << row.content;
        EXPECT_EQ(platform::realSystemText(path), row.expected) << path;
    }
    // Without a path the host decides the text, so only the absence of "Windows" can be checked.
    EXPECT_EQ(platform::realSystemText().find("Windows"), std::string::npos);
}

} // namespace
