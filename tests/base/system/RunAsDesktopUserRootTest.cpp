// test-label: root
#include "base/system/CPriviledgeSeries.h"

#include "fixtures/network/EtcOverlay.h"
#include "fixtures/process/ChildOutput.h"
#include "fixtures/process/ProgramOutput.h"
#include "platform/process/Identity.h"
#include "platform/process/Process.h"
#include "platform/system/SystemError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

std::u16string wide(const std::string& text) {
    return std::u16string(text.begin(), text.end()); // ASCII only
}

// A throw-away account, "amb<pid>", with its own group and one extra group, made for the whole suite
// in a private /etc: an overlay in a mount namespace of this process, with a /home of its own, so
// that the machine's accounts never change and nothing is left to remove when the process ends.
class RunAsDesktopUser : public testing::Test {
protected:
    // Runs once, before the first test. Problems are put into failure instead of being asserted
    // here, and SetUp then reports them for each test. Without root it does nothing, since SetUp
    // skips the tests anyway.
    static void SetUpTestSuite() {
        if (geteuid() != 0)
            return;
        const std::string root = std::getenv("AMBREL_ROOT");
        // The private /etc and /home have to be in place before any account is made, otherwise the
        // commands below would change those of the machine.
        failure = testnet::overlayEtc(root + "/etc-overlay");
        if (failure.empty() && mount("home", "/home", "tmpfs", 0, "mode=0755") != 0)
            failure = std::string("private /home: ") + std::strerror(errno);
        if (!failure.empty())
            return;
        // Numbers no other test uses while this one runs: a process of another test's account of the
        // same number would be this account's too.
        const std::string suffix = std::to_string(getpid());
        // With process id 123456 the user gets 3100000 + 23456 = 3123456 and the extra group
        // 3223456. The two ranges of 100000 numbers follow each other, so the two ids cannot meet.
        const std::string id = std::to_string(kFirstId + static_cast<uint32_t>(getpid()) % kIds);
        const std::string extraId = std::to_string(kFirstId + kIds + static_cast<uint32_t>(getpid()) % kIds);
        userName = "amb" + suffix;
        extraGroup = "ambx" + suffix;
        // The groups come first because useradd expects the groups named by -g and -G to exist.
        // The option -l keeps the high user number out of the login record files, which are
        // indexed by that number.
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"groupadd", "-g", extraId, extraGroup},
              {"groupadd", "-g", id, userName},
              {"useradd", "-l", "-m", "-u", id, "-g", id, "-s", "/bin/sh", "-G", extraGroup, userName}}) {
            const std::string output = programOutput(command);
            // These commands print nothing when they succeed, so any output is taken as the error
            // text.
            if (!output.empty()) {
                failure = output;
                return;
            }
        }
        // Looks the account up through the system's own functions, which confirms that this
        // process sees the new files.
        const passwd* user = getpwnam(userName.c_str());
        const group* extra = getgrnam(extraGroup.c_str());
        if (user == nullptr || extra == nullptr) {
            failure = "the account is not in the private /etc";
            return;
        }
        // The values are copied because the structures belong to the C library and a later lookup
        // may overwrite them.
        uid = user->pw_uid;
        gid = user->pw_gid;
        extraGid = extra->gr_gid;
        home = user->pw_dir;
    }

    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "RunAsDesktopUser switches to another user: run this test as root";
        // The text starts as "not made" and is empty only after the setup went through, so a setup
        // that never ran is reported too.
        ASSERT_EQ(failure, "") << "no account";
        platform::IdentityOverride identity;
        // Makes the new account count as the desktop user, so the tests need no real desktop
        // session.
        identity.desktopUser = std::optional<uint32_t>(uid);
        platform::setIdentityOverride(identity);
    }

    // Every program the test started ends with it.
    void TearDown() override {
        platform::clearIdentityOverride();
        // Only programs that were not collected are left in the list. Each is killed and then
        // waited for, so that no zombie remains.
        for (const int pid : started) {
            kill(pid, SIGKILL);
            platform::waitForProcess(pid, -1, nullptr);
        }
    }

    // Waits for a program the test started; its exit code.
    int collect(int pid) {
        int code = -1;
        EXPECT_TRUE(platform::waitForProcess(pid, -1, &code));
        // Once waited for, the id may be given to a new process, so it must leave the list before
        // TearDown sends its signals.
        started.erase(std::remove(started.begin(), started.end(), pid), started.end());
        return code;
    }

    // Runs a command line as the test user and returns its output; pid receives its process id.
    std::string run(const char16_t* application, const char16_t* commandLine,
                    const char16_t* folder = nullptr) {
        ChildOutput output;
        platform::StartupInfo startup;
        startup.stdOutput = output.writeEnd();
        platform::ProcessInformation info;
        ok = series.RunAsDesktopUser(application, commandLine, folder, &startup, &info, &errors);
        // A failed start leaves exitCode as it was, so tests look at ok first.
        if (!ok)
            return std::string();
        EXPECT_GT(info.processId, 0);
        started.push_back(info.processId);
        // The output is read to its end before the wait. A program with more output than the pipe
        // holds would otherwise block while this side waits for its exit.
        const std::string text = output.readAll();
        exitCode = collect(info.processId);
        return text;
    }

    static constexpr uint32_t kFirstId = 3100000;
    static constexpr uint32_t kIds = 100000;
    // Static because the account is made once and shared by the tests, each of which has its own
    // fixture object.
    static inline std::string userName, extraGroup, home, failure = "not made";
    static inline uint32_t uid = 0, gid = 0, extraGid = 0;

    std::vector<int> started;

    CPriviledgeSeries series;
    std::u16string errors;
    bool ok = false;
    int exitCode = -1;
};

TEST_F(RunAsDesktopUser, RunsWithTheUsersIdsAndGroupsOnly) {
    const std::string output = run(nullptr, u"id");
    ASSERT_TRUE(ok) << std::string(errors.begin(), errors.end());
    const std::string u = std::to_string(uid), g = std::to_string(gid), x = std::to_string(extraGid);
    // The group list must hold the user's own group and the extra one and nothing more. A group
    // left over from the root process would appear here as well.
    EXPECT_EQ(output, "uid=" + u + "(" + userName + ") gid=" + g + "(" + userName + ") groups=" + g + "(" +
                          userName + ")," + x + "(" + extraGroup + ")\n");
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(errors, u"");
}

TEST_F(RunAsDesktopUser, ApplicationNameIsTheProgramAndTheCommandLineItsArguments) {
    // The first word of the command line only fills the place of the program name and is not
    // passed on, so id sees just "-u" and prints the bare number.
    const std::string output = run(u"/usr/bin/id", u"anything -u");
    ASSERT_TRUE(ok) << std::string(errors.begin(), errors.end());
    EXPECT_EQ(output, std::to_string(uid) + "\n");
    // Without a command line the program runs with no arguments, and id then prints its long form.
    EXPECT_EQ(run(u"/usr/bin/id", nullptr).substr(0, 4), "uid=");
}

TEST_F(RunAsDesktopUser, ArgumentsReachTheProgramWithoutAShell) {
    // Double quotes group words and are removed, so "x  y" keeps both spaces. The dollar sign,
    // pipe, backquotes and redirection arrive as plain text, which a shell would have acted on.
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
    // cat waits on this pipe, so the process is still alive while the three queries look at it.
    ChildOutput input;
    platform::StartupInfo startup;
    startup.stdInput = input.readEnd();
    platform::ProcessInformation info;
    ASSERT_TRUE(series.RunAsDesktopUser(nullptr, u"cat", nullptr, &startup, &info, &errors));
    started.push_back(info.processId);
    // These variables start with values other than the expected ones, so a query that succeeds
    // without writing its answer is noticed.
    bool elevated = true;
    uint32_t rid = 0;
    platform::ElevationType type = platform::ElevationType::Full;
    EXPECT_TRUE(series.IsElevated(info.processId, &elevated, &errors));
    EXPECT_FALSE(elevated);
    EXPECT_TRUE(series.GetProcessRunningIntegrity(info.processId, &rid, &errors));
    EXPECT_EQ(rid, 0x2000u);
    EXPECT_TRUE(series.GetElevationType(info.processId, &type, &errors));
    EXPECT_EQ(type, platform::ElevationType::Default);
    // End of input lets cat finish by itself with code 0.
    input.closeWriteEnd();
    EXPECT_EQ(collect(info.processId), 0);
}

TEST_F(RunAsDesktopUser, FailuresOfTheStartAreReported) {
    run(nullptr, u"no-such-program-here");
    EXPECT_FALSE(ok);
    // Error 2 means that the file was not found, 5 below that access was denied, and 87 that a
    // parameter was invalid.
    EXPECT_EQ(errors, u"CreateProcessWithTokenW failed:  " + CPriviledgeSeries::GetErrorText(2));
    // Emptied between the runs, so each comparison sees the text of its own run.
    errors.clear();
    // The test folder belongs to root with mode 0700: the user cannot enter it.
    run(nullptr, u"pwd", wide(std::getenv("AMBREL_ROOT")).c_str());
    EXPECT_FALSE(ok);
    EXPECT_EQ(errors, u"CreateProcessWithTokenW failed:  " + CPriviledgeSeries::GetErrorText(5));
    EXPECT_EQ(platform::lastError(), 5u);
    errors.clear();
    // With neither a program nor a command line there is nothing to start.
    run(nullptr, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(errors, u"CreateProcessWithTokenW failed:  " + CPriviledgeSeries::GetErrorText(87));
}

} // namespace
