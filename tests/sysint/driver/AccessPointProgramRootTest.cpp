// test-label: root
// Another user runs his own program as access-point.exe from a folder of his and then puts the
// genuine program at the path it names (renamed over it, or mounted in a namespace of his own):
// the controller, as root, still sees his program.
#include "base/system/FileDigest.h"
#include "base/text/StringUtilities.h"
#include "fixtures/driver/control/PolicyTablesFixture.h"
#include "sysint/driver/PolicyDecision.h"
#include "sysint/driver/ProcessCache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Named: test files of one program share a translation unit.
namespace accesspointprogramroot {

constexpr uid_t kAttackerUid = 65534; // nobody
constexpr gid_t kAttackerGid = 65534; // nogroup

bool becomeAttacker() {
    return setgroups(0, nullptr) == 0 && setresgid(kAttackerGid, kAttackerGid, kAttackerGid) == 0 &&
           setresuid(kAttackerUid, kAttackerUid, kAttackerUid) == 0;
}

// Forks a child that gives up root for the attacker's ids and then runs the step, whose result is
// its exit code.
template <typename Step> pid_t asAttacker(Step step) {
    const pid_t child = fork();
    if (child == 0)
        _exit(becomeAttacker() ? step() : 120);
    return child;
}

// Starts the program (sleeping a minute, or whatever it does with the argument 60) as the attacker,
// once his step before it succeeded; its pid as soon as it runs, else 0.
template <typename Step> pid_t startAsAttacker(const std::string& program, Step before) {
    // The exec closes the pipe's write end (close-on-exec): the read's end of file says it ran,
    // a byte that it did not.
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0)
        return 0;
    const pid_t child = fork();
    if (child == 0) {
        if (becomeAttacker() && before()) {
            char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
            execv(program.c_str(), argv);
        }
        const char failed = 1;
        _exit(write(started[1], &failed, 1) == 1 ? 121 : 122);
    }
    close(started[1]);
    char failed = 0;
    const ssize_t got = child > 0 ? read(started[0], &failed, 1) : -1;
    close(started[0]);
    if (got == 0)
        return child;
    if (child > 0)
        waitpid(child, nullptr, 0);
    return 0;
}

bool writeWhole(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        close(fd);
    return written;
}

// What any user may do: a user and mount namespace of his own, where he is root, and its mounts
// seen by no one else. (The change of ids left the process undumpable, its /proc files root's.)
bool ownNamespaces() {
    const std::string map = "0 " + std::to_string(kAttackerUid) + " 1";
    return prctl(PR_SET_DUMPABLE, 1) == 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
           writeWhole("/proc/self/setgroups", "deny") && writeWhole("/proc/self/uid_map", map) &&
           writeWhole("/proc/self/gid_map", "0 " + std::to_string(kAttackerGid) + " 1") &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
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

// A new folder of the attacker's, and the root folder above it open for him to pass.
std::string attackerFolder(const std::string& name) {
    const std::string root = std::getenv("AMBREL_ROOT");
    const std::string folder = root + "/" + name;
    if (chmod(root.c_str(), 0711) != 0 || !std::filesystem::create_directory(folder) ||
        chown(folder.c_str(), kAttackerUid, kAttackerGid) != 0)
        return std::string();
    return folder;
}

// A copy of a program that the owner may run.
bool copyProgram(const std::string& from, const std::string& to, uid_t owner, gid_t group) {
    std::error_code error;
    return std::filesystem::copy_file(from, to, error) && chown(to.c_str(), owner, group) == 0 &&
           chmod(to.c_str(), 0755) == 0;
}

std::string digestOf(const std::string& path) {
    return toUpper(computeFileMd5Hex(path.c_str(), true));
}

// Whether a TCP connection of the process passes as the local Access Point's, whose program has
// the digest.
bool passesAsAccessPoint(pid_t pid, const std::string& digest) {
    PolicyTables tables = drivertest::policyTablesFixture();
    tables.localAccessPointSeen = true;
    tables.accessPoints.front()->checksum = digest;
    PolicyInfo connect;
    connect.protocol = POLICY_PROTOCOL_TCP;
    connect.direction = POLICY_DIRECTION_OUTGOING;
    connect.remoteAddress = drivertest::ipv4(203, 0, 113, 1);
    connect.remotePort = 443;
    connect.processId = static_cast<uint32_t>(pid);
    ProcessCache processes;
    return isAccessPointConnection(tables, processes, connect);
}

TEST(AccessPointProgramRoot, AnotherUsersProgramSwappedForTheGenuineOneDoesNotPass) {
    const std::string folder = attackerFolder("swapping");
    ASSERT_FALSE(folder.empty());
    const std::string program = folder + "/access-point.exe";
    const std::string genuine = folder + "/genuine.exe";
    ASSERT_TRUE(copyProgram("/bin/sleep", program, kAttackerUid, kAttackerGid));
    ASSERT_TRUE(copyProgram("/bin/true", genuine, kAttackerUid, kAttackerGid));
    const std::string digest = digestOf(genuine);

    Killed running;
    running.pid = startAsAttacker(program, [] { return true; });
    ASSERT_GT(running.pid, 0);
    const pid_t swap = asAttacker([&] { return rename(genuine.c_str(), program.c_str()) == 0 ? 0 : 122; });
    EXPECT_EQ(exitCodeOf(swap), 0);
    EXPECT_EQ(digestOf(program), digest);
    EXPECT_FALSE(passesAsAccessPoint(running.pid, digest));
}

// In a mount namespace of his own the attacker starts his program at a path that, seen from
// everywhere else, holds the genuine program, which he cannot touch: the path the process names
// is no longer deleted, and only the image it runs tells the programs apart.
TEST(AccessPointProgramRoot, AnotherUsersProgramStartedWhereOnlyHisMountShowsItDoesNotPass) {
#if defined(__SANITIZE_THREAD__)
    // A user namespace takes a process of one thread, and this runtime keeps one more in every child.
    GTEST_SKIP() << "no user namespace from a child under the thread sanitizer";
#endif
    const std::string folder = attackerFolder("mounting");
    ASSERT_FALSE(folder.empty());
    const std::string theirs = folder + "/theirs.exe";
    const std::string theirFolder = folder + "/folder";
    ASSERT_TRUE(copyProgram("/bin/sleep", theirs, kAttackerUid, kAttackerGid));
    ASSERT_TRUE(std::filesystem::create_directory(theirFolder));
    ASSERT_TRUE(copyProgram("/bin/sleep", theirFolder + "/access-point.exe", kAttackerUid, kAttackerGid));
    const std::string genuineFolder = std::string(std::getenv("AMBREL_ROOT")) + "/genuine";
    const std::string genuine = genuineFolder + "/access-point.exe";
    const std::string hiddenFolder = genuineFolder + "/hidden";
    ASSERT_TRUE(std::filesystem::create_directories(hiddenFolder));
    ASSERT_TRUE(copyProgram("/bin/true", genuine, 0, 0));
    ASSERT_TRUE(copyProgram("/bin/true", hiddenFolder + "/access-point.exe", 0, 0));
    const std::string digest = digestOf(genuine);
    const std::string theirDigest = digestOf(theirs);

    struct Mount {
        const char* how;
        std::string source;
        std::string target;
        std::string program;
    };
    const Mount mounts[] = {
        {"his program mounted over the genuine one", theirs, genuine, genuine},
        {"his folder mounted over the genuine one's", theirFolder, hiddenFolder,
         hiddenFolder + "/access-point.exe"},
    };
    for (const Mount& mounted : mounts) {
        SCOPED_TRACE(mounted.how);
        Killed running;
        running.pid = startAsAttacker(mounted.program, [&mounted] {
            return ownNamespaces() &&
                   mount(mounted.source.c_str(), mounted.target.c_str(), nullptr, MS_BIND, nullptr) == 0;
        });
        ASSERT_GT(running.pid, 0);
        std::error_code error;
        ASSERT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(running.pid) + "/exe", error),
                  mounted.program);
        ASSERT_EQ(digestOf(mounted.program), digest);

        ProcessCache processes;
        std::string path;
        std::string md5;
        processes.getProcessInfo(static_cast<uint32_t>(running.pid), path, md5);
        // Known by a path that here names another program, it would pass a filter of that path.
        EXPECT_EQ(path, "");
        EXPECT_FALSE(passesAsAccessPoint(running.pid, digest));
        // Whatever path it is taken to run, its digest is the image's.
        ProcessCache trusting({}, [&mounted](uint32_t) { return mounted.program; });
        trusting.getProcessInfo(static_cast<uint32_t>(running.pid), path, md5);
        EXPECT_EQ(toUpper(md5), theirDigest);
    }
}

} // namespace accesspointprogramroot
