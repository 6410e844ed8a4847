#include "base/system/CPriviledgeSeries.h"

#include "base/log/LogModule.h"
#include "base/log/Logger.h"
#include "platform/process/Process.h"
#include "platform/system/SystemError.h"

#include "fixtures/process/StandInPkexec.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Widens byte by byte, so a character of several bytes would fall apart into several units.
std::u16string wide(const std::string& text) {
    return std::u16string(text.begin(), text.end()); // ASCII only
}

class LineCollector : public LogModule {
public:
    explicit LineCollector(std::vector<std::string>* lines) : lines(lines) {}
    void write(const std::string& line, unsigned) override { lines->push_back(line); }

private:
    std::vector<std::string>* lines;
};

class PriviledgeSeries : public testing::Test {
protected:
    void TearDown() override {
        platform::clearIdentityOverride();
        Logger::releaseInstance();
    }

    // The outer optional says whether the desktop user is overridden, the inner one whether there
    // is such a user. Passing an empty std::optional<uint32_t> fills the outer one and so means
    // that nobody is at the desktop.
    void overrideIdentity(std::optional<bool> administrator,
                          std::optional<std::optional<uint32_t>> desktopUser) {
        platform::IdentityOverride identity;
        identity.administrator = administrator;
        identity.desktopUser = desktopUser;
        platform::setIdentityOverride(identity);
    }

    void overrideToken(bool elevated, platform::ElevationType type, uint32_t integrity) {
        platform::IdentityOverride identity;
        identity.token = platform::ProcessToken{4321, elevated, type, integrity};
        platform::setIdentityOverride(identity);
    }

    // Passes only the command line and the error text; the process information is dropped, as the
    // tests here look at the result and the errors.
    bool runAsDesktopUser(const char16_t* commandLine) {
        platform::ProcessInformation info;
        return series.RunAsDesktopUser(nullptr, commandLine, nullptr, nullptr, &info, &errors);
    }

    CPriviledgeSeries series;
    std::u16string errors;
    const int self = platform::currentProcessId();
};

TEST_F(PriviledgeSeries, ErrorTextNamesTheCodeInDecimalAndHexadecimal) {
    // A code with an errno counterpart borrows the text of strerror, as 5 does from EACCES. A code
    // without any text, such as 0xDEAD, yields the bare number in both notations.
    EXPECT_EQ(CPriviledgeSeries::GetErrorText(5),
              wide(std::string(std::strerror(EACCES)) + " (Error # 5 = 0x5)"));
    EXPECT_EQ(CPriviledgeSeries::GetErrorText(259), u"No more data is available. (Error # 259 = 0x103)");
    EXPECT_EQ(CPriviledgeSeries::GetErrorText(10061),
              wide(std::string(std::strerror(ECONNREFUSED)) + " (Error # 10061 = 0x274d)"));
    EXPECT_EQ(CPriviledgeSeries::GetErrorText(0xDEAD), u"Error # 57005 (0xdead)");
}

TEST_F(PriviledgeSeries, ElevationOfTheOwnProcess) {
    // The outputs in this test hold something other than the expected answer before each call, so
    // a call that succeeds without writing its output is noticed.
    bool elevated = false;
    overrideToken(true, platform::ElevationType::Full, platform::kHighIntegrity);
    ASSERT_TRUE(series.IsElevated(self, &elevated, &errors));
    EXPECT_TRUE(elevated);
    overrideToken(false, platform::ElevationType::Limited, platform::kMediumIntegrity);
    ASSERT_TRUE(series.IsElevated(self, &elevated, &errors));
    EXPECT_FALSE(elevated);
    platform::ElevationType type = platform::ElevationType::Default;
    ASSERT_TRUE(series.GetElevationType(self, &type, &errors));
    EXPECT_EQ(type, platform::ElevationType::Limited);
    // Pins the number as well as the name, so that reordering the enumerators shows up here.
    EXPECT_EQ(static_cast<int>(type), 3);
    uint32_t rid = 0xFFFF;
    ASSERT_TRUE(series.GetProcessRunningIntegrity(self, &rid, &errors));
    EXPECT_EQ(rid, 0x2000u);
    EXPECT_EQ(errors, u"");
}

TEST_F(PriviledgeSeries, ElevationOfAnotherProcessComesFromItsUid) {
    // pid 1 runs as root on every system these tests run on.
    bool elevated = false;
    // No override is set in this test, so the answer comes from the running system.
    ASSERT_TRUE(series.IsElevated(1, &elevated, &errors));
    EXPECT_TRUE(elevated);
    uint32_t rid = 0;
    ASSERT_TRUE(series.GetProcessRunningIntegrity(1, &rid, &errors));
    EXPECT_EQ(rid, 0x3000u);
}

TEST_F(PriviledgeSeries, FailuresAppendOneTextEach) {
    bool elevated = true;
    EXPECT_FALSE(series.IsElevated(0, &elevated, &errors));
    // A failed call leaves the output as it was; the same is checked for type below.
    EXPECT_TRUE(elevated);
    EXPECT_EQ(errors, u"OpenProcessToken failed:  " + CPriviledgeSeries::GetErrorText(6));
    errors.clear();

    platform::ElevationType type = platform::ElevationType::Full;
    EXPECT_FALSE(series.GetElevationType(0, &type, &errors));
    // Far above the largest process id that Linux hands out (4194304), so no process can have it.
    EXPECT_FALSE(series.GetElevationType(0x3ffffff0, &type, &errors));
    EXPECT_EQ(type, platform::ElevationType::Full);
    // Texts are appended without a separator. Process id 0 is turned down as a bad handle, the
    // unused id only when its token is opened, so the two messages stand back to back.
    EXPECT_EQ(errors, u"Bad process handleOpenProcessToken failed:  " + CPriviledgeSeries::GetErrorText(6));

    // The error text is optional: with null the call still just returns false.
    EXPECT_FALSE(series.IsElevated(0, &elevated, nullptr));
}

TEST_F(PriviledgeSeries, IntegrityOfNoProcessIsLoggedNotReported) {
    Logger* logger = Logger::getInstance();
    std::vector<std::string> lines;
    logger->addModule("capture", new LineCollector(&lines));
    logger->setLevel(LOG_LEVEL_ERROR);

    uint32_t rid = 7;
    // The two failures take different ways: id 0 goes into the error text and not into the log, a
    // process that does not exist into the log and not into the error text. In both cases rid
    // keeps its 7.
    EXPECT_FALSE(series.GetProcessRunningIntegrity(0, &rid, &errors));
    EXPECT_EQ(errors, u"Bad process handle");
    EXPECT_TRUE(lines.empty());
    errors.clear();
    EXPECT_FALSE(series.GetProcessRunningIntegrity(0x3ffffff0, &rid, &errors));
    EXPECT_EQ(errors, u"");
    EXPECT_EQ(rid, 7u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ERROR: Could not get current process token"), std::string::npos) << lines[0];
}

TEST_F(PriviledgeSeries, RunAsDesktopUserNeedsRootFirst) {
    overrideIdentity(false, std::optional<uint32_t>());
    EXPECT_FALSE(runAsDesktopUser(u"id"));
    // The text and lastError carry different codes here, 1300 and 5, so both are checked.
    EXPECT_EQ(errors, u"AdjustTokenPrivileges failed:  " + CPriviledgeSeries::GetErrorText(1300));
    EXPECT_EQ(platform::lastError(), 5u);
}

TEST_F(PriviledgeSeries, RunAsDesktopUserNeedsADesktopUser) {
    overrideIdentity(true, std::optional<uint32_t>());
    EXPECT_FALSE(runAsDesktopUser(u"id"));
    EXPECT_EQ(errors, u"No desktop shell is present");
}

TEST_F(PriviledgeSeries, RunAsDesktopUserNeedsAnAccount) {
    // Fits into 32 bits but is meant to belong to no account, so the desktop user is known and
    // only the lookup fails.
    overrideIdentity(true, std::optional<uint32_t>(4000000000u));
    EXPECT_FALSE(runAsDesktopUser(u"id"));
    EXPECT_EQ(errors, u"Can't get process token of desktop shell:  " + CPriviledgeSeries::GetErrorText(2));
    EXPECT_EQ(platform::lastError(), 2u);
}

TEST_F(PriviledgeSeries, RunAsDesktopUserRefusesTextThatIsNotUtf16) {
    // The test's own uid gets past the checks for root, desktop user and account, so that the
    // command line itself is what fails.
    overrideIdentity(true, std::optional<uint32_t>(getuid()));
    // 0xD800 opens a surrogate pair, but the terminating zero follows where the second half should
    // be.
    const char16_t loneSurrogate[] = {u'i', u'd', u' ', 0xD800, 0};
    EXPECT_FALSE(runAsDesktopUser(loneSurrogate));
    EXPECT_EQ(errors, u"CreateProcessWithTokenW failed:  " + CPriviledgeSeries::GetErrorText(1113));
}

// RunElevated hands the program to pkexec; a stand-in pkexec early in PATH writes the arguments
// it was given into a FIFO the test reads.
class RunElevated : public testing::Test {
protected:
    void SetUp() override {
        savedPath = std::getenv("PATH");
        // AMBREL_ROOT and PATH must be set when the tests run, since a null from getenv cannot be
        // made into a string.
        folder = std::string(std::getenv("AMBREL_ROOT")) + "/bin";
        fs::create_directories(folder);
    }
    void TearDown() override { setenv("PATH", savedPath.c_str(), 1); }

    std::string savedPath;
    std::string folder;
    CPriviledgeSeries series;
};

TEST_F(RunElevated, FailsCleanlyWithoutPkexec) {
    // PATH is cut down to this one folder, so a pkexec installed on the system is not found.
    setenv("PATH", folder.c_str(), 1);
    errno = 0;
    EXPECT_FALSE(series.RunElevated("/usr/bin/true", ""));
    EXPECT_EQ(platform::lastError(), 2u);
    EXPECT_FALSE(series.RunElevated("", ""));
    EXPECT_EQ(platform::lastError(), 87u);
}

TEST_F(RunElevated, PassesProgramAndSplitParametersToPkexecWithoutAShell) {
    StandInPkexec pkexec(folder);

    ASSERT_TRUE(series.RunElevated("/opt/prog", "-a \"b c\" ;rm $HOME"));

    // The record has one argument per line and closes a call with "--". The quotes only group "b
    // c" into one argument, while ;rm and $HOME arrive as written, where a shell would have acted
    // on them.
    EXPECT_EQ(pkexec.calls(), "/opt/prog\n-a\nb c\n;rm\n$HOME\n--\n");
    EXPECT_EQ(pkexec.refusals(), "");
}

// pkexec's answer is the result: true once the program has run, else the reason.
TEST_F(RunElevated, APromptDismissedOrRefusedIsAFailure) {
    StandInPkexec pkexec(folder);
    const struct {
        StandInPkexec::Answer answer;
        bool ran;
        uint32_t error;
    } table[] = {
        {StandInPkexec::Answer::Grant, true, 0},
        {StandInPkexec::Answer::Dismiss, false, 1223},
        {StandInPkexec::Answer::Refuse, false, 5},
    };
    for (const auto& row : table) {
        pkexec.answer(row.answer);
        errno = 0;
        EXPECT_EQ(series.RunElevated("/opt/prog", "\"one argument\""), row.ran) << row.error;
        // The code is compared only after a failure; the 0 in the Grant row serves just as the
        // label of the check above.
        if (!row.ran) {
            EXPECT_EQ(platform::lastError(), row.error);
        }
    }
    std::string calls;
    // pkexec is asked in every row, even where the answer is no, so the record holds three equal
    // calls.
    for (size_t i = 0; i < std::size(table); ++i)
        calls += "/opt/prog\none argument\n--\n";
    EXPECT_EQ(pkexec.calls(), calls);
    EXPECT_EQ(pkexec.refusals(), "");
}

} // namespace
