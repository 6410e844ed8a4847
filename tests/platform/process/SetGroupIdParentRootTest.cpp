// test-label: root
#include "fixtures/process/ChildOutput.h"
#include "platform/process/Identity.h"
#include "platform/process/Process.h"
#include "platform/process/SpawnedProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr gid_t kSetGroupIdGroup = 4247;

// What a program started by launchProcess writes; "" when it could not be started.
std::string outputOf(const std::vector<std::string>& arguments) {
    ChildOutput output;
    platform::LaunchRequest request;
    request.arguments = arguments;
    request.startup.stdOutput = output.writeEnd();
    int pid = 0;
    if (!platform::launchProcess(request, &pid))
        return "";
    output.closeWriteEnd();
    const std::string text = output.readAll();
    platform::waitForProcess(pid, -1, nullptr);
    return text;
}

// In a child running as a set-group-id program does (real group 0, effective kSetGroupIdGroup, the
// user's umask 022 widened at the start): whether a program it starts by each road runs with the
// real group alone and the user's umask.
int groupsOfTheChildsPrograms() {
    umask(022);
    if (setresgid(0, kSetGroupIdGroup, kSetGroupIdGroup) != 0)
        return 10;
    platform::keepSetGroupIdGroupOutOfFiles();
    // Not a shell: the system's shell itself drops a set-group-id group.
    if (outputOf({"id", "-g"}) != "0\n")
        return 12;
    if (outputOf({"sh", "-c", "umask"}) != "0022\n")
        return 13;
    const auto spawned = platform::SpawnedProcess::start(
        {"/usr/bin/python3", "-c", "import os, sys; sys.exit(os.getegid() != 0 or os.umask(0) != 0o22)"});
    int code = -1;
    if (spawned == nullptr || !spawned->collect(10000, &code))
        return 14;
    return code == 0 ? 0 : 15;
}

TEST(SetGroupIdParent, ProgramsItStartsHaveNeitherItsGroupNorItsUmask) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: takes another effective group";
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0)
            _exit(9);
        _exit(groupsOfTheChildsPrograms());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// In a child with the group given as its effective one: the mode of a file it creates, asked for
// with every bit, after the program's start-up step; -1 on failure.
int modeOfANewFile(gid_t effective, const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        umask(022);
        if (setgroups(0, nullptr) != 0 || setresgid(0, effective, effective) != 0)
            _exit(1);
        platform::keepSetGroupIdGroupOutOfFiles();
        _exit(close(open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666)) == 0 ? 0 : 1);
    }
    int status = 0;
    struct stat made {};
    if (waitpid(child, &status, 0) != child || status != 0 || stat(path.c_str(), &made) != 0)
        return -1;
    return static_cast<int>(made.st_mode & 0777);
}

TEST(SetGroupIdParent, ItsFilesGiveItsGroupNothing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: takes another effective group";
    const std::string folder = std::getenv("AMBREL_ROOT");
    EXPECT_EQ(modeOfANewFile(kSetGroupIdGroup, folder + "/set-group-id"), 0604);
    EXPECT_EQ(modeOfANewFile(0, folder + "/ordinary"), 0644);
}

} // namespace
