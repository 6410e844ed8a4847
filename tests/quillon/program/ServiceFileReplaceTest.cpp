// test-label: unit
// The installed program replaced by a new file renamed over it: never written in place, so a
// program running from it goes on, and a failure leaves the old file and no stray one.
#include "quillon/program/ServiceFileReplace.h"
#include "platform/process/Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs service_replace_file on real files and judges it from outside, by the returned code, the
// target's bytes and mode, and the number of entries in the target's folder. The fixture puts the
// source beside that folder, not in it, so one entry means that only the target is there. The
// tests cover a target that a process is running, a target that does not exist yet, and calls that
// have to fail.
std::string bytesIn(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

class ServiceFileReplace : public testing::Test {
protected:
    void SetUp() override {
        folder = std::string(std::getenv("AMBREL_ROOT")) + "/programs";
        fs::create_directories(folder);
        source = std::string(std::getenv("AMBREL_ROOT")) + "/new-build";
        // The different ending after 200000 equal bytes makes a copy that lost its tail compare
        // unequal.
        std::ofstream(source, std::ios::binary) << std::string(200000, 'n') << "end";
    }
    size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {})); }

    std::string folder;
    std::string source;
};

TEST_F(ServiceFileReplace, AProgramRunningFromTheFileGoesOnAndTheFileKeepsItsMode) {
    const std::string target = folder + "/daemon";
    fs::copy_file(platform::findProgram("sleep"), target);
    // Differs from the 0755 a new target gets, so the mode check below tells a kept mode from a
    // default one.
    chmod(target.c_str(), 0555);
    int started[2];
    ASSERT_EQ(pipe2(started, O_CLOEXEC), 0);
    const pid_t running = fork();
    if (running == 0) {
        execl(target.c_str(), "daemon", "30", nullptr);
        _exit(127);
    }
    // The end of the pipe closes at the exec.
    close(started[1]);
    char none = 0;
    // Returns 0 once no write end is open: the parent's went with the close above, the child's
    // goes at the exec, or at _exit if the exec failed. The path check below tells those two
    // apart.
    ASSERT_EQ(read(started[0], &none, 1), 0);
    close(started[0]);
    ASSERT_EQ(platform::executablePath(running), target);
    // Written in place, this would fail with ETXTBSY (or change the running program).
    ASSERT_EQ(service_replace_file(source.c_str(), target.c_str()), 0u);
    EXPECT_EQ(bytesIn(target), bytesIn(source));
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0555u);
    EXPECT_EQ(entries(), 1u);
    // With WNOHANG, 0 means that the child exists and has not ended; an ended one would give its
    // process id.
    EXPECT_EQ(waitpid(running, nullptr, WNOHANG), 0);
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
}

TEST_F(ServiceFileReplace, ANewTargetIsARootProgram) {
    const std::string target = folder + "/fresh";
    ASSERT_EQ(service_replace_file(source.c_str(), target.c_str()), 0u);
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(ServiceFileReplace, FailuresLeaveTheOldFileAndNothingElse) {
    const std::string target = folder + "/daemon";
    std::ofstream(target) << "old";
    struct Failure {
        const char* name;
        std::string source;
        std::string target;
        uint32_t error;
    };
    // The rows expect 2 where a path is missing and 5 where a folder stands in a file's place.
    const Failure failures[] = {
        {"missing source", folder + "/../nothing-here", target, 2},
        {"source is a folder", folder, target, 5},
        {"target is a folder", source, folder, 5},
        {"missing target folder", source, folder + "/none/daemon", 2},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        const uint32_t error = service_replace_file(failure.source.c_str(), failure.target.c_str());
        EXPECT_EQ(error, failure.error);
        EXPECT_EQ(bytesIn(target), "old");
        // Also catches a "none" folder made for the last row, which would raise the count to 2.
        EXPECT_EQ(entries(), 1u);
    }
}

} // namespace
