// test-label: root
// Another user runs his own program as access-point.exe from a folder of his and then renames the
// genuine program over it: the controller, as root, still sees his program.
#include "base/system/FileDigest.h"
#include "base/text/StringUtilities.h"
#include "fixtures/driver/PolicyTablesFixture.h"
#include "sysint/driver/PolicyDecision.h"
#include "sysint/driver/ProcessCache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Named: test files of one program share a translation unit.
namespace accesspointprogramroot {

constexpr uid_t kAttackerUid = 65534; // nobody
constexpr gid_t kAttackerGid = 65534; // nogroup

// Forks a child that gives up root for the attacker's ids and then runs the step, whose result is
// its exit code.
template <typename Step> pid_t asAttacker(Step step) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kAttackerGid, kAttackerGid, kAttackerGid) != 0 ||
            setresuid(kAttackerUid, kAttackerUid, kAttackerUid) != 0)
            _exit(120);
        _exit(step());
    }
    return child;
}

// Ends the attacker's program with the test, however the test ends.
struct Killed {
    ~Killed() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = 0;
};

int exitCodeOf(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(AccessPointProgramRoot, AnotherUsersProgramSwappedForTheGenuineOneDoesNotPass) {
    const std::string root = std::getenv("AMBREL_ROOT");
    ASSERT_EQ(chmod(root.c_str(), 0711), 0); // the attacker passes through to his folder
    const std::string folder = root + "/attacker";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(chown(folder.c_str(), kAttackerUid, kAttackerGid), 0);
    const std::string program = folder + "/access-point.exe";
    const std::string genuine = folder + "/genuine.exe";
    std::filesystem::copy_file("/bin/sleep", program);
    std::filesystem::copy_file("/bin/true", genuine);
    for (const std::string& file : {program, genuine}) {
        ASSERT_EQ(chown(file.c_str(), kAttackerUid, kAttackerGid), 0);
        ASSERT_EQ(chmod(file.c_str(), 0755), 0);
    }
    const std::string digest = toUpper(computeFileMd5Hex(genuine.c_str(), true));

    // The exec closes the pipe's write end (close-on-exec): the read's end of file says it ran.
    int started[2];
    ASSERT_EQ(pipe2(started, O_CLOEXEC), 0);
    Killed running;
    running.pid = asAttacker([&] {
        char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
        execv(program.c_str(), argv);
        return 121;
    });
    close(started[1]);
    char ignored = 0;
    const ssize_t got = read(started[0], &ignored, 1);
    close(started[0]);
    ASSERT_GT(running.pid, 0);
    ASSERT_EQ(got, 0);
    ASSERT_EQ(waitpid(running.pid, nullptr, WNOHANG), 0); // it runs
    const pid_t swap = asAttacker([&] { return rename(genuine.c_str(), program.c_str()) == 0 ? 0 : 122; });
    EXPECT_EQ(exitCodeOf(swap), 0);
    EXPECT_EQ(toUpper(computeFileMd5Hex(program.c_str(), true)), digest);

    PolicyTables tables = drivertest::policyTablesFixture();
    tables.localAccessPointSeen = true;
    tables.accessPoints.front()->checksum = digest;
    PolicyInfo connect;
    connect.protocol = POLICY_PROTOCOL_TCP;
    connect.direction = POLICY_DIRECTION_OUTGOING;
    connect.remoteAddress = drivertest::ipv4(203, 0, 113, 1);
    connect.remotePort = 443;
    connect.processId = static_cast<uint32_t>(running.pid);
    ProcessCache processes;
    EXPECT_FALSE(isAccessPointConnection(tables, processes, connect));
}

} // namespace accesspointprogramroot
