// test-label: unit
// The installed program is replaced through a temporary file renamed over it, only when it is the
// installed program, a regular file and no longer executed; a still running old program is waited
// for on a fake pause, at most fifteen times.
#include "sysint/update/ProgramReplacement.h"

#include "fixtures/log/EzoCode.h"
#include "fixtures/peers/ProxyProcess.h"
#include "platform/files/Paths.h"
#include "platform/process/Process.h"
#include "sysint/update/UpdateErrors.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using proxytest::readFile;

// Puts an old program at the installed path and new bytes in a separate source file, then judges a
// replacement by three things: the error code thrown, the bytes left at the target and the pauses
// asked for. Pauses are only recorded, so no test really sleeps. The derived fixture puts a live
// process behind the target, and its tests either end that process during a pause or let the
// retries run out.
class ProgramReplacementTest : public testing::Test {
protected:
    void SetUp() override {
        target = platform::Paths::installedProgram();
        fs::create_directories(fs::path(target).parent_path());
        std::ofstream(target, std::ios::binary) << "old program";
        ASSERT_EQ(chmod(target.c_str(), 0755), 0);
        source = platform::Paths::root() + "/new-program";
        std::ofstream(source, std::ios::binary) << "new program";
    }

    // Turns the outcome into a number: 0 when nothing was thrown, otherwise the code of the error.
    uint32_t replace(const std::string& path) {
        return ezoCodeOf([&] {
            ProgramReplacement::replace(source, path, [this](uint32_t ms) { pauses.push_back(ms); });
        });
    }

    std::string target;
    std::string source;
    std::vector<uint32_t> pauses;
};

TEST_F(ProgramReplacementTest, TheInstalledProgramIsReplacedWhole) {
    struct stat before {};
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    EXPECT_EQ(replace(target), 0u);
    EXPECT_EQ(readFile(target), "new program");
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino); // a new file renamed over, never written in place
    // The source was written by a plain stream and has no execute bits, so 0755 cannot come from
    // it.
    EXPECT_EQ(after.st_mode & 07777, 0755u);
    EXPECT_TRUE(pauses.empty());
    // One entry in the folder means the temporary file did not stay beside the program.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(target).parent_path()), fs::directory_iterator()),
              1);
}

// A rename needs write permission on the folder, not on the file it displaces, so mode 0555 is no
// obstacle.
TEST_F(ProgramReplacementTest, AReadOnlyProgramIsReplacedToo) {
    ASSERT_EQ(chmod(target.c_str(), 0555), 0);
    EXPECT_EQ(replace(target), 0u);
    EXPECT_EQ(readFile(target), "new program");
}

// Whatever an unprivileged caller names, only the installed program is ever written.
TEST_F(ProgramReplacementTest, OnlyTheInstalledProgramIsReplaced) {
    const std::string elsewhere = platform::Paths::root() + "/victim";
    std::ofstream(elsewhere, std::ios::binary) << "victim";
    const std::string folder = platform::Paths::root() + "/folder";
    fs::create_directories(folder);
    struct Case {
        const char* name;
        std::function<std::string()> prepare; // the target to name
    };
    // The order matters: from the link case on, each step changes the installed path and nothing
    // restores it. Removing the link leaves the victim alone, and the folder is still empty when
    // it is removed.
    const std::vector<Case> cases = {
        {"another file", [&] { return elsewhere; }},
        {"a relative path", [&] { return std::string("victim"); }},
        {"the installed path by a detour",
         [&] { return fs::path(target).parent_path().string() + "/../bin/ambrel"; }},
        {"a link at the installed path",
         [&] {
             fs::remove(target);
             fs::create_symlink(elsewhere, target);
             return target;
         }},
        {"a folder at the installed path",
         [&] {
             fs::remove(target);
             fs::create_directory(target);
             return target;
         }},
        {"nothing at the installed path",
         [&] {
             fs::remove_all(target);
             return target;
         }},
        {"empty", [&] { return std::string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replace(c.prepare()), sysint::kCannotReplaceClient);
        EXPECT_EQ(readFile(elsewhere), "victim");
    }
    // The list gathers over all cases, so not one refusal was preceded by a wait.
    EXPECT_TRUE(pauses.empty());
}

class RunningProgramTest : public ProgramReplacementTest {
protected:
    void SetUp() override {
        ProgramReplacementTest::SetUp();
        fs::copy_file("/usr/bin/sleep", target, fs::copy_options::overwrite_existing);
        platform::LaunchRequest request;
        request.program = target;
        // The first argument is the program's own name; 600 seconds outlast the test.
        request.arguments = {target, "600"};
        ASSERT_TRUE(platform::launchProcess(request, &pid));
    }
    void TearDown() override { end(); }

    void end() {
        // Signalling pid 0 would kill the test's whole process group. The check also lets TearDown
        // follow an end() made during a pause.
        if (pid == 0)
            return;
        kill(pid, SIGKILL);
        int code = 0;
        // Only once the process is gone is its file no longer being executed, so the next attempt
        // can succeed.
        platform::waitForProcess(pid, -1, &code);
        pid = 0;
    }

    int pid = 0;
};

TEST_F(RunningProgramTest, TheOldProgramIsWaitedForAndThenReplaced) {
    const uint32_t code = ezoCodeOf([&] {
        ProgramReplacement::replace(source, target, [this](uint32_t ms) {
            pauses.push_back(ms);
            if (pauses.size() == 3)
                end();
        });
    });
    EXPECT_EQ(code, 0u);
    // Two pauses pass with the program alive, it ends in the third, and the following attempt
    // succeeds without using the remaining retries.
    EXPECT_EQ(pauses, std::vector<uint32_t>(3, ProgramReplacement::kRetryPauseMs));
    EXPECT_EQ(readFile(target), "new program");
}

TEST_F(RunningProgramTest, AProgramThatKeepsRunningIsNotReplaced) {
    EXPECT_EQ(replace(target), sysint::kCannotReplaceClient);
    // Each retry costs one pause of the same length, and then the replacement gives up.
    EXPECT_EQ(pauses, std::vector<uint32_t>(ProgramReplacement::kRetries, ProgramReplacement::kRetryPauseMs));
    EXPECT_EQ(readFile(target), readFile("/usr/bin/sleep"));
}

} // namespace
