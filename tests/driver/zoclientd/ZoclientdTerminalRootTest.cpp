// test-label: root
// The daemon run by hand on a terminal says there, and not only in syslog, why it ends or what it
// lacks.
#include "fixtures/driver/zoclientd/ZoclientdProcess.h"
#include "fixtures/network/OwnNetworkNamespaceTest.h"
#include "fixtures/process/TerminalProgram.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace drivertest {
namespace {

// A bound on every wait, so that a fault fails the test instead of hanging it; never a timing.
constexpr int TERMINAL_WAIT_MS = 20000;
constexpr uid_t TERMINAL_USER = 65534;

class ZoclientdTerminal : public OwnNetworkNamespaceTest {};

// A copy another user can run: the build tree may lie below a folder only root enters.
std::string programForAnotherUser() {
    const std::filesystem::path root = std::getenv("AMBREL_ROOT");
    const std::filesystem::path folder = root / "programs";
    std::filesystem::create_directories(folder);
    chmod(root.c_str(), 0711);
    chmod(folder.c_str(), 0755);
    const std::filesystem::path copy = folder / "zoclientd";
    std::filesystem::copy_file(ZoclientdProcess::programPath(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    chmod(copy.c_str(), 0755);
    return copy.string();
}

TEST_F(ZoclientdTerminal, AUserIsToldThatItMustRunAsRoot) {
    TerminalProgram program({programForAnotherUser()}, TERMINAL_USER);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.waitForEnd(TERMINAL_WAIT_MS), 1);
    EXPECT_NE(program.output().find("zoclientd"), std::string::npos) << program.output();
    EXPECT_NE(program.output().find("must run as root"), std::string::npos) << program.output();
}

// Nobody but root may then use the driver: it says so and what to do, and serves on for root.
TEST_F(ZoclientdTerminal, AMissingControllerGroupIsToldWithWhatToDo) {
    // It ends with the test, even with one a time-out killed.
    TerminalProgram program({"/usr/bin/setpriv", "--pdeathsig", "TERM", "--", ZoclientdProcess::programPath(),
                             "--group", "no-such-group-ambrel"});
    ASSERT_TRUE(program.started());
    EXPECT_TRUE(program.waitForText("no group \"no-such-group-ambrel\": only root may control the driver "
                                    "(make it with groupadd --system no-such-group-ambrel",
                                    TERMINAL_WAIT_MS))
        << program.output();
    EXPECT_TRUE(program.waitForText("serving", TERMINAL_WAIT_MS)) << program.output();
    EXPECT_EQ(program.stop(SIGTERM, TERMINAL_WAIT_MS), 0);
}

} // namespace
} // namespace drivertest
