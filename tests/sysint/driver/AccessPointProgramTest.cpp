// test-label: unit
#include "base/system/FileDigest.h"
#include "base/text/StringUtilities.h"
#include "fixtures/driver/control/PolicyTablesFixture.h"
#include "sysint/driver/PolicyDecision.h"
#include "sysint/driver/ProcessCache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

namespace drivertest {
namespace {

// A running program of that name: a copy of sleep(1) in the test's own folder.
class NamedChild {
public:
    // Returns without waiting for the program to end. A failed spawn does not throw but leaves pid
    // at 0, so a test has to assert pid before using it.
    explicit NamedChild(const std::string& name) {
        path = std::string(std::getenv("AMBREL_ROOT")) + "/" + name;
        // Throws if the file is already there, so a name can be used again only once the earlier
        // child of that name is destroyed.
        std::filesystem::copy_file("/bin/sleep", path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        char* const argv[] = {path.data(), const_cast<char*>("60"), nullptr};
        // After a failed spawn the content of pid is unspecified, hence the reset that the
        // destructor relies on.
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
            pid = 0;
    }
    ~NamedChild() {
        // kill with pid 0 would signal the test's whole process group. The wait after it reaps the
        // child, so no zombie is left.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // The overload with an error code does not throw for a failed removal, which in a
        // destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }

    std::string path;
    pid_t pid = 0;
};

PolicyInfo connectionOf(pid_t pid) {
    PolicyInfo connect;
    connect.protocol = POLICY_PROTOCOL_TCP;
    connect.direction = POLICY_DIRECTION_OUTGOING;
    connect.remoteAddress = ipv4(203, 0, 113, 1);
    connect.remotePort = 443;
    connect.processId = static_cast<uint32_t>(pid);
    return connect;
}

TEST(AccessPointProgram, ARunningProgramNamedAccessPointPassesOnlyWithTheConfiguredDigest) {
    NamedChild child("access-point.exe");
    ASSERT_GT(child.pid, 0);
    const std::string digest = toUpper(computeFileMd5Hex(child.path.c_str(), true));
    const PolicyInfo connect = connectionOf(child.pid);
    // Both passes differ in the configured checksum alone: with ACCESS_POINT_CHECKSUM the
    // connection must be refused, with the child's own digest it must pass. So a refusal cannot
    // come from the name, the address or the port.
    for (const bool matching : {false, true}) {
        SCOPED_TRACE(matching ? "its digest" : "another digest");
        PolicyTables tables = policyTablesFixture();
        tables.localAccessPointSeen = true;
        tables.accessPoints.front()->checksum = matching ? digest : ACCESS_POINT_CHECKSUM;
        // A new cache for each pass, so nothing remembered about the process carries over.
        ProcessCache processes;
        EXPECT_EQ(isAccessPointConnection(tables, processes, connect), matching);
    }
}

// A user runs his own program as access-point.exe and then puts the genuine program where it lies:
// the file at its path is then the genuine one, the running program is still his.
TEST(AccessPointProgram, AProgramWhoseFileWasSwappedForTheGenuineOneDoesNotPass) {
    const std::string genuine = std::string(std::getenv("AMBREL_ROOT")) + "/genuine.exe";
    std::filesystem::copy_file("/bin/true", genuine);
    const std::string digest = toUpper(computeFileMd5Hex(genuine.c_str(), true));
    struct Swap {
        const char* how;
        void (*apply)(const std::string& genuine, const std::string& running);
    };
    const Swap swaps[] = {
        {"renamed over it",
         [](const std::string& from, const std::string& to) {
             // Copied beside the target first, so that genuine stays for the next swap and the
             // rename stays within one folder. The rename replaces only the directory entry; the
             // process keeps running the old file.
             const std::string copy = to + ".new";
             std::filesystem::copy_file(from, copy);
             std::filesystem::rename(copy, to);
         }},
        {"removed and copied in its place",
         [](const std::string& from, const std::string& to) {
             // Removing drops the name while the process holds on to its file. Without it
             // copy_file would throw, as the target exists.
             std::filesystem::remove(to);
             std::filesystem::copy_file(from, to);
         }},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.how);
        // Lives for one pass, so the next swap starts again from a running copy of sleep under the
        // same name.
        NamedChild child("access-point.exe");
        ASSERT_GT(child.pid, 0);
        swap.apply(genuine, child.path);
        // Shows that the swap took effect: a check that hashed the file at the path would now find
        // the configured digest and let the connection pass. Only then does the refusal below
        // prove that the running image is what counts.
        ASSERT_EQ(toUpper(computeFileMd5Hex(child.path.c_str(), true)), digest);
        PolicyTables tables = policyTablesFixture();
        tables.localAccessPointSeen = true;
        tables.accessPoints.front()->checksum = digest;
        ProcessCache processes;
        EXPECT_FALSE(isAccessPointConnection(tables, processes, connectionOf(child.pid)));
    }
}

} // namespace
} // namespace drivertest
