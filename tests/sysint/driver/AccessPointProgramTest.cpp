// test-label: unit
#include "base/system/FileDigest.h"
#include "base/text/StringUtilities.h"
#include "fixtures/driver/PolicyTablesFixture.h"
#include "sysint/driver/PolicyDecision.h"
#include "sysint/driver/ProcessCache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

namespace drivertest {
namespace {

// A running program of that name: a copy of sleep(1) in the test's own folder.
class NamedChild {
public:
    explicit NamedChild(const std::string& name) {
        path = std::string(std::getenv("AMBREL_ROOT")) + "/" + name;
        std::filesystem::copy_file("/bin/sleep", path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        char* const argv[] = {path.data(), const_cast<char*>("60"), nullptr};
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
            pid = 0;
    }
    ~NamedChild() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    std::string path;
    pid_t pid = 0;
};

TEST(AccessPointProgram, ARunningProgramNamedAccessPointPassesOnlyWithTheConfiguredDigest) {
    NamedChild child("access-point.exe");
    ASSERT_GT(child.pid, 0);
    const std::string digest = toUpper(computeFileMd5Hex(child.path.c_str(), true));
    PolicyInfo connect;
    connect.protocol = POLICY_PROTOCOL_TCP;
    connect.direction = POLICY_DIRECTION_OUTGOING;
    connect.remoteAddress = ipv4(203, 0, 113, 1);
    connect.remotePort = 443;
    connect.processId = static_cast<uint32_t>(child.pid);
    for (const bool matching : {false, true}) {
        SCOPED_TRACE(matching ? "its digest" : "another digest");
        PolicyTables tables = policyTablesFixture();
        tables.localAccessPointSeen = true;
        tables.accessPoints.front()->checksum = matching ? digest : ACCESS_POINT_CHECKSUM;
        ProcessCache processes;
        EXPECT_EQ(isAccessPointConnection(tables, processes, connect), matching);
    }
}

} // namespace
} // namespace drivertest
