// test-label: root
#include "base/system/CPriviledgeSeries.h"

#include "fixtures/process/ChildOutput.h"
#include "platform/process/Identity.h"
#include "platform/process/Process.h"
#include "platform/system/SystemError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {

std::u16string wide(const std::string& text) {
    return std::u16string(text.begin(), text.end()); // ASCII only
}

// A throw-away account, "amb<pid><random>", with its own group and one extra group, created with
// useradd for the whole suite and removed with userdel -r afterwards.
class RunAsDesktopUser : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0)
            return;
        std::random_device random;
        const std::string suffix = std::to_string(getpid()) + std::to_string(random() % 100000);
        userName = "amb" + suffix;
        extraGroup = "ambx" + suffix;
        if (std::system(("groupadd " + extraGroup).c_str()) != 0 ||
            std::system(("useradd -m -U -s /bin/sh -G " + extraGroup + " " + userName).c_str()) != 0) {
            created = false;
            return;
        }
        created = true;
        const passwd* user = getpwnam(userName.c_str());
        const group* extra = getgrnam(extraGroup.c_str());
        if (user == nullptr || extra == nullptr) {
            created = false;
            return;
        }
        uid = user->pw_uid;
        gid = user->pw_gid;
        extraGid = extra->gr_gid;
        home = user->pw_dir;
    }

    static void TearDownTestSuite() {
        if (userName.empty())
            return;
        EXPECT_EQ(std::system(("userdel -r " + userName + " 2>/dev/null").c_str()), 0);
        EXPECT_EQ(std::system(("groupdel " + extraGroup).c_str()), 0);
    }

    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "RunAsDesktopUser switches to another user: run this test as root";
        ASSERT_TRUE(created) << "useradd/groupadd failed";
        platform::IdentityOverride identity;
        identity.desktopUser = std::optional<uint32_t>(uid);
        platform::setIdentityOverride(identity);
    }

    void TearDown() override { platform::clearIdentityOverride(); }

    // Runs a command line as the test user and returns its output; pid receives its process id.
    std::string run(const char16_t* application, const char16_t* commandLine,
                    const char16_t* folder = nullptr) {
        ChildOutput output;
        platform::StartupInfo startup;
        startup.stdOutput = output.writeEnd();
        platform::ProcessInformation info;
        ok = series.RunAsDesktopUser(application, commandLine, folder, &startup, &info, &errors);
        if (!ok)
            return std::string();
        EXPECT_GT(info.processId, 0);
        const std::string text = output.readAll();
        EXPECT_TRUE(platform::waitForProcess(info.processId, -1, &exitCode));
        return text;
    }

    static inline std::string userName, extraGroup, home;
    static inline uint32_t uid = 0, gid = 0, extraGid = 0;
    static inline bool created = false;

    CPriviledgeSeries series;
    std::u16string errors;
    bool ok = false;
    int exitCode = -1;
};

TEST_F(RunAsDesktopUser, RunsWithTheUsersIdsAndGroupsOnly) {
    const std::string output = run(nullptr, u"id");
    ASSERT_TRUE(ok) << std::string(errors.begin(), errors.end());
    const std::string u = std::to_string(uid), g = std::to_string(gid), x = std::to_string(extraGid);
    EXPECT_EQ(output, "uid=" + u + "(" + userName + ") gid=" + g + "(" + userName + ") groups=" + g + "(" +
                          userName + ")," + x + "(" + extraGroup + ")\n");
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(errors, u"");
}

TEST_F(RunAsDesktopUser, ApplicationNameIsTheProgramAndTheCommandLineItsArguments) {
    const std::string output = run(u"/usr/bin/id", u"anything -u");
    ASSERT_TRUE(ok) << std::string(errors.begin(), errors.end());
    EXPECT_EQ(output, std::to_string(uid) + "\n");
    EXPECT_EQ(run(u"/usr/bin/id", nullptr).substr(0, 4), "uid=");
}

TEST_F(RunAsDesktopUser, ArgumentsReachTheProgramWithoutAShell) {
    const std::string output = run(nullptr, u"echo \"a;b\" $HOME \"x  y\" |x `id` >z");
    ASSERT_TRUE(ok);
    EXPECT_EQ(output, "a;b $HOME x  y |x `id` >z\n");
}

TEST_F(RunAsDesktopUser, RunsInTheFolderWithTheUsersOwnEnvironment) {
    EXPECT_EQ(run(nullptr, u"pwd", wide(home).c_str()), home + "\n");
    const std::string environment = run(nullptr, u"env");
    ASSERT_TRUE(ok);
    std::istringstream lines(environment);
    std::map<std::string, std::string> variables;
    for (std::string line; std::getline(lines, line);)
        variables[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    EXPECT_EQ(variables["HOME"], home);
    EXPECT_EQ(variables["USER"], userName);
    EXPECT_EQ(variables["LOGNAME"], userName);
    EXPECT_EQ(variables["SHELL"], "/bin/sh");
    EXPECT_EQ(variables["PATH"], "/usr/local/bin:/usr/bin:/bin");
    EXPECT_EQ(variables.count("AMBREL_ROOT"), 0u) << "our own environment must not reach the user";
}

TEST_F(RunAsDesktopUser, StartedProcessIsTheUsersAtMediumIntegrity) {
    ChildOutput input;
    platform::StartupInfo startup;
    startup.stdInput = input.readEnd();
    platform::ProcessInformation info;
    ASSERT_TRUE(series.RunAsDesktopUser(nullptr, u"cat", nullptr, &startup, &info, &errors));
    bool elevated = true;
    uint32_t rid = 0;
    platform::ElevationType type = platform::ElevationType::Full;
    EXPECT_TRUE(series.IsElevated(info.processId, &elevated, &errors));
    EXPECT_FALSE(elevated);
    EXPECT_TRUE(series.GetProcessRunningIntegrity(info.processId, &rid, &errors));
    EXPECT_EQ(rid, 0x2000u);
    EXPECT_TRUE(series.GetElevationType(info.processId, &type, &errors));
    EXPECT_EQ(type, platform::ElevationType::Default);
    input.closeWriteEnd();
    EXPECT_TRUE(platform::waitForProcess(info.processId, -1, &exitCode));
    EXPECT_EQ(exitCode, 0);
}

TEST_F(RunAsDesktopUser, FailuresOfTheStartAreReported) {
    run(nullptr, u"no-such-program-here");
    EXPECT_FALSE(ok);
    EXPECT_EQ(errors, u"CreateProcessWithTokenW failed:  " + CPriviledgeSeries::GetErrorText(2));
    errors.clear();
    // The test folder belongs to root with mode 0700: the user cannot enter it.
    run(nullptr, u"pwd", wide(std::getenv("AMBREL_ROOT")).c_str());
    EXPECT_FALSE(ok);
    EXPECT_EQ(errors, u"CreateProcessWithTokenW failed:  " + CPriviledgeSeries::GetErrorText(5));
    EXPECT_EQ(platform::lastError(), 5u);
    errors.clear();
    run(nullptr, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(errors, u"CreateProcessWithTokenW failed:  " + CPriviledgeSeries::GetErrorText(87));
}

} // namespace
