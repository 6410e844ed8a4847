/*
 * Feeds invented system records to the version functions and compares what they report. A test
 * builds a row, turns it into an OsInfo and installs it as an override, and the functions under
 * test then answer from it instead of from the real system. The override is shared state that
 * outlasts the call, so the fixture removes it after each test, and one test depends on finding
 * none. Besides the wording of the text, the cases fix the return value, the handling of small
 * buffers and the version comparisons.
 */
#include "base/system/WindowsVersion.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using platform::OsInfo;

// One flat table row, filled by position from a brace list, so the field order is part of every
// table below. In {6, 1, 7601, WS, 0, X64, 3, "Service Pack 1", false} the 0 is the suite mask and
// the 3 the product info. Moving a field would silently change the meaning of rows whose types
// still fit.
struct Record {
    uint32_t major, minor, build;
    uint8_t productType;
    uint16_t suite;
    uint16_t architecture;
    uint32_t productInfo;
    // Must not be null, because osInfo passes it to strncpy; a system without a service pack uses
    // "".
    const char* servicePack;
    bool r2;
};

// Marks each record as an NT system. A test that needs another platform id changes the returned
// OsInfo before installing it.
OsInfo osInfo(const Record& r) {
    OsInfo info;
    info.version.majorVersion = r.major;
    info.version.minorVersion = r.minor;
    info.version.buildNumber = r.build;
    info.version.platformId = platform::kPlatformWin32Nt;
    info.version.productType = r.productType;
    info.version.suiteMask = r.suite;
    // The count leaves out the last byte of the array, since strncpy adds no NUL when the source
    // fills the whole count. Shorter texts are padded with NULs up to the count.
    std::strncpy(info.version.servicePack, r.servicePack, sizeof info.version.servicePack - 1);
    info.processorArchitecture = r.architecture;
    info.productInfoType = r.productInfo;
    info.serverR2 = r.r2;
    return info;
}

class WindowsVersion : public testing::Test {
protected:
    // Runs even when an ASSERT has ended the test early, so a failed test can't pass its invented
    // system on to the next one.
    void TearDown() override { platform::clearOsInfoOverride(); }

    // Installs the record and returns the text made from it. The override stays in place
    // afterwards, so in a loop each row simply replaces the one before. The null first argument
    // shows that a caller may ask for the text alone.
    std::string textOf(const Record& record) {
        platform::overrideOsInfo(osInfo(record));
        char text[260];
        EXPECT_EQ(getWindowsVersionText(nullptr, text, sizeof text), 1);
        return text;
    }
};

constexpr uint8_t WS = platform::kProductWorkstation;
constexpr uint8_t SRV = platform::kProductServer;
constexpr uint8_t DC = platform::kProductDomainController;
constexpr uint16_t X64 = platform::kProcessorAmd64;
constexpr uint16_t X86 = platform::kProcessorIntel;
constexpr uint16_t IA64 = platform::kProcessorIa64;
constexpr uint16_t ARM64 = platform::kProcessorArm64;

// Compares whole strings, so blanks and commas count too. In the 6.x rows the edition follows the
// product info: 3 on version 6.1 gives "Home Premium Edition", while 0x30 on 6.2 adds no edition
// at all. The 6.1 server rows read "2008 R2" although their r2 field is false; the flag shows in
// the text only in the 5.2 row that sets it. The bitness suffix appears for X86 and X64 from
// version 6 on, but not for IA64 or ARM64.
TEST_F(WindowsVersion, TextDescribesEveryKnownEdition) {
    // The 5.x server rows take their edition from the suite mask, and rows with two bits fix which
    // one wins: compute server beats datacenter, datacenter beats enterprise, and enterprise beats
    // storage server. The last case also changes the product name, from "Windows Storage Server
    // 2003" to plain "Windows Server 2003". Reordering the mask checks in the tested code would
    // break these rows.
    const struct {
        Record record;
        const char* text;
    } table[] = {
        // Vista, 7, 8 and their servers, edition from the product info.
        {{6, 0, 6001, WS, 0, X86, 1, "Service Pack 1", false},
         "Microsoft Windows Vista Ultimate Edition Service Pack 1 (build 6001), 32-bit"},
        {{6, 0, 6000, WS, 0, X64, 6, "", false},
         "Microsoft Windows Vista Business Edition (build 6000), 64-bit"},
        {{6, 0, 6000, WS, 0, X86, 11, "", false},
         "Microsoft Windows Vista Starter Edition (build 6000), 32-bit"},
        {{6, 0, 6002, SRV, 0, X64, 8, "Service Pack 2", false},
         "Microsoft Windows Server 2008 Datacenter Edition Service Pack 2 (build 6002), 64-bit"},
        {{6, 0, 6001, DC, 0, X64, 12, "", false},
         "Microsoft Windows Server 2008 Datacenter Edition (core installation) (build 6001), 64-bit"},
        {{6, 1, 7601, WS, 0, X64, 3, "Service Pack 1", false},
         "Microsoft Windows 7 Home Premium Edition Service Pack 1 (build 7601), 64-bit"},
        {{6, 1, 7600, WS, 0, X86, 2, "", false},
         "Microsoft Windows 7 Home Basic Edition (build 7600), 32-bit"},
        {{6, 1, 7600, WS, 0, X64, 10, "", false},
         "Microsoft Windows 7 Enterprise Edition (build 7600), 64-bit"},
        {{6, 1, 7600, SRV, 0, X64, 14, "", false},
         "Microsoft Windows Server 2008 R2 Enterprise Edition (core installation) (build 7600), 64-bit"},
        {{6, 1, 7600, SRV, 0, IA64, 15, "", false},
         "Microsoft Windows Server 2008 R2 Enterprise Edition for Itanium-based Systems (build 7600)"},
        {{6, 1, 7600, SRV, 0, X64, 17, "", false},
         "Microsoft Windows Server 2008 R2 Web Server Edition (build 7600), 64-bit"},
        {{6, 1, 7600, SRV, 0, X64, 25, "", false},
         "Microsoft Windows Server 2008 R2 Small Business Server Premium Edition (build 7600), 64-bit"},
        {{6, 2, 9200, WS, 0, X64, 0x30, "", false}, "Microsoft Windows 8 (build 9200), 64-bit"},
        {{6, 2, 9200, WS, 0, X64, 4, "", false},
         "Microsoft Windows 8 Enterprise Edition (build 9200), 64-bit"},
        {{6, 2, 9200, SRV, 0, X64, 7, "", false},
         "Microsoft Unknown Windows Server Standard Edition (build 9200), 64-bit"},
        {{6, 3, 9600, WS, 0, X64, 4, "", false},
         "Microsoft Unknown Windows (version 6.3) Enterprise Edition (build 9600), 64-bit"},
        {{6, 2, 9200, WS, 0, ARM64, 0, "", false}, "Microsoft Windows 8 (build 9200)"},
        // Above 6 the version is unknown and has no edition; its blank stays before the build.
        {{10, 0, 19045, WS, 0, X64, 4, "", false},
         "Microsoft Unknown Windows (version 10.0)  (build 19045), 64-bit"},
        // 5.2: Server 2003 (R2, storage, x64, Itanium) and XP x64; no 32/64-bit suffix below 6.
        {{5, 2, 3790, SRV, platform::kSuiteEnterprise, X86, 0, "Service Pack 2", true},
         "Microsoft Windows Server 2003 R2, Enterprise Edition Service Pack 2 (build 3790)"},
        {{5, 2, 3790, SRV, platform::kSuiteStorageServer, X86, 0, "", false},
         "Microsoft Windows Storage Server 2003, Standard Edition (build 3790)"},
        {{5, 2, 3790, SRV, platform::kSuiteStorageServer | platform::kSuiteEnterprise, X86, 0, "", false},
         "Microsoft Windows Server 2003, Enterprise Edition (build 3790)"},
        {{5, 2, 3790, WS, 0, X64, 0, "Service Pack 2", false},
         "Microsoft Windows XP Professional x64 Edition Service Pack 2 (build 3790)"},
        {{5, 2, 3790, SRV, platform::kSuiteDatacenter, X64, 0, "", false},
         "Microsoft Windows Server 2003, Datacenter x64 Edition (build 3790)"},
        {{5, 2, 3790, SRV, platform::kSuiteEnterprise, X64, 0, "", false},
         "Microsoft Windows Server 2003, Enterprise x64 Edition (build 3790)"},
        {{5, 2, 3790, SRV, 0, X64, 0, "", false},
         "Microsoft Windows Server 2003, Standard x64 Edition (build 3790)"},
        {{5, 2, 3790, SRV, platform::kSuiteDatacenter, IA64, 0, "", false},
         "Microsoft Windows Server 2003, Datacenter Edition for Itanium-based Systems (build 3790)"},
        {{5, 2, 3790, SRV, platform::kSuiteEnterprise, IA64, 0, "", false},
         "Microsoft Windows Server 2003, Enterprise Edition for Itanium-based Systems (build 3790)"},
        {{5, 2, 3790, SRV, 0, IA64, 0, "", false}, "Microsoft Windows Server 2003,  (build 3790)"},
        {{5, 2, 3790, SRV, platform::kSuiteComputeServer | platform::kSuiteDatacenter, X86, 0, "", false},
         "Microsoft Windows Server 2003, Compute Cluster Edition (build 3790)"},
        {{5, 2, 3790, SRV, platform::kSuiteDatacenter | platform::kSuiteEnterprise, X86, 0, "", false},
         "Microsoft Windows Server 2003, Datacenter Edition (build 3790)"},
        {{5, 2, 3790, SRV, platform::kSuiteBlade, X86, 0, "", false},
         "Microsoft Windows Server 2003, Web Edition (build 3790)"},
        {{5, 2, 3790, SRV, 0, X86, 0, "Service Pack 1", false},
         "Microsoft Windows Server 2003, Standard Edition Service Pack 1 (build 3790)"},
        // XP and 2000.
        {{5, 1, 2600, WS, platform::kSuitePersonal, X86, 0, "Service Pack 3", false},
         "Microsoft Windows XP Home Edition Service Pack 3 (build 2600)"},
        {{5, 1, 2600, WS, 0, X86, 0, "Service Pack 2", false},
         "Microsoft Windows XP Professional Service Pack 2 (build 2600)"},
        {{5, 0, 2195, WS, 0, X86, 0, "Service Pack 4", false},
         "Microsoft Windows 2000 Professional Service Pack 4 (build 2195)"},
        {{5, 0, 2195, SRV, platform::kSuiteDatacenter, X86, 0, "", false},
         "Microsoft Windows 2000 Datacenter Server (build 2195)"},
        {{5, 0, 2195, SRV, platform::kSuiteEnterprise, X86, 0, "", false},
         "Microsoft Windows 2000 Advanced Server (build 2195)"},
        {{5, 0, 2195, DC, 0, X86, 0, "", false}, "Microsoft Windows 2000 Server (build 2195)"},
    };
    // Row.text is a C string, but textOf returns a std::string, so the characters are compared and
    // not the pointers. EXPECT lets the loop go on, so one run reports every wrong row.
    for (const auto& row : table)
        EXPECT_EQ(textOf(row.record), row.text);
}

// Installs no override, so the answer comes from the system description used by default. This is
// also the case that shows the caller's version structure being filled along with the text.
TEST_F(WindowsVersion, ThisSystemDescribesItselfAsWindows8) {
    char text[260];
    platform::OsVersionInfo info;
    ASSERT_EQ(getWindowsVersionText(&info, text, sizeof text), 1);
    EXPECT_EQ(info.size, 156u);
    EXPECT_EQ(info.majorVersion, 6u);
    EXPECT_EQ(info.minorVersion, 2u);
    EXPECT_EQ(info.buildNumber, 9200u);
#if defined(__x86_64__)
    // The suffix depends on the processor: the table above expects "64-bit" for X64 and nothing
    // for ARM64. The full text is therefore compared only on x86-64 builds.
    EXPECT_STREQ(text, "Microsoft Windows 8 (build 9200), 64-bit");
#endif
}

// Two separate conditions lead to a refusal. Major version 4 is refused under both platform ids
// tried here, and version 5.1 is refused when the platform id is 1.
TEST_F(WindowsVersion, SystemsBeforeNt5AreRefusedWithTheBufferUntouched) {
    for (uint32_t platformId : {1u, 2u}) {
        OsInfo nt4 = osInfo({4, 0, 1381, WS, 0, X86, 0, "Service Pack 6", false});
        nt4.version.platformId = platformId;
        platform::overrideOsInfo(nt4);
        // A known text in the buffer makes any write visible, even one that only stored an empty
        // string.
        char text[16] = "untouched";
        platform::OsVersionInfo info;
        EXPECT_EQ(getWindowsVersionText(&info, text, sizeof text), 0);
        EXPECT_STREQ(text, "untouched");
        // The version structure is filled even though the call returns 0, so a caller can still
        // see which system was refused.
        EXPECT_EQ(info.majorVersion, 4u);
    }
    // The buffer test below uses this same record with the NT platform id and gets 1, so the
    // platform id alone causes the refusal here.
    OsInfo nineX = osInfo({5, 1, 2600, WS, 0, X86, 0, "", false});
    nineX.version.platformId = 1;
    platform::overrideOsInfo(nineX);
    char text[16] = "untouched";
    EXPECT_EQ(getWindowsVersionText(nullptr, text, sizeof text), 0);
    EXPECT_STREQ(text, "untouched");
}

// The size counts the terminating NUL: with 20 bytes the text keeps 19 characters, "Microsoft
// Windows X". A cut text still returns 1, so the result tells that the system was recognized and
// not that the text fitted.
TEST_F(WindowsVersion, TextIsCutToTheBuffer) {
    platform::overrideOsInfo(osInfo({5, 1, 2600, WS, 0, X86, 0, "", false}));
    char text[32];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(getWindowsVersionText(nullptr, text, 20), 1);
    EXPECT_STREQ(text, "Microsoft Windows X");
    // First byte past the stated size; the array is larger than 20 so that an overrun by one would
    // show here.
    EXPECT_EQ(text[20], 'x');
    ASSERT_EQ(getWindowsVersionText(nullptr, text, 1), 1);
    EXPECT_STREQ(text, "");
    // With size 1 only the NUL at index 0 is written. The 'i' is left over from "Microsoft" of the
    // call before, so these two calls must stay in this order.
    EXPECT_EQ(text[1], 'i');
    // A null buffer with size 0 is accepted as well: nothing is written and the result is still 1.
    EXPECT_EQ(getWindowsVersionText(nullptr, nullptr, 0), 1);
}

TEST_F(WindowsVersion, VersionTestsCompareMajorAndMinorSeparately) {
    const struct {
        uint32_t major, minor;
        bool vista, win8;
    } table[] = {
        {5, 1, false, false}, {5, 2, false, false}, {6, 0, true, false},  {6, 1, true, false},
        {6, 2, true, true},   {6, 3, true, true},   {10, 0, true, false}, {10, 2, true, true},
    };
    for (const auto& row : table) {
        platform::overrideOsInfo(osInfo({row.major, row.minor, 1, WS, 0, X64, 0, "", false}));
        // The streamed version names the failing row, since the line number is the same for all of
        // them.
        EXPECT_EQ(IsVistaOrLater(), row.vista) << row.major << "." << row.minor;
        EXPECT_EQ(IsWin8OrLater(), row.win8) << row.major << "." << row.minor;
    }
}

} // namespace
