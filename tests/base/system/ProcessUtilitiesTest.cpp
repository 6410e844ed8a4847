/*
 * Checks the search for a running program by name and the administrator test. The test program
 * looks for itself, then starts a crowd of processes that wait on pipes and looks for one with a
 * name of its own. The administrator test replaces the process's identity through an override and
 * puts the real one back before its last check.
 */
#include "base/system/ProcessUtilities.h"

#include "base/text/StringUtilities.h"
#include "fixtures/process/ChildOutput.h"
#include "platform/process/Identity.h"
#include "platform/process/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// The name of the test program running this file.
std::string ownName() {
    return fs::read_symlink("/proc/self/exe").filename().string();
}

TEST(ProcessUtilities, OwnExecutableIsFoundIgnoringCase) {
    const std::string own = ownName();
    EXPECT_TRUE(isProcessRunning(own.c_str()));
    EXPECT_TRUE(isProcessRunning(toUpper(own).c_str()));
    EXPECT_TRUE(isProcessRunning((toUpper(own.substr(0, 1)) + own.substr(1)).c_str()));
}

TEST(ProcessUtilities, OnlyWholeNamesMatch) {
    EXPECT_FALSE(isProcessRunning("no-such-program-ever-ran.exe"));
    // A name one character short must not match as a prefix, nor the name with ".exe" added as a
    // longer form.
    EXPECT_FALSE(isProcessRunning(ownName().substr(0, ownName().size() - 1).c_str()));
    EXPECT_FALSE(isProcessRunning((ownName() + ".exe").c_str()));
    EXPECT_FALSE(isProcessRunning(""));
    EXPECT_FALSE(isProcessRunning(nullptr));
}

// Puts a uniquely named program behind more than 128 other processes: every process is examined,
// not only the first ones the system lists.
TEST(ProcessUtilities, ProcessesBeyondTheFirst128AreSeen) {
    std::vector<std::unique_ptr<ChildOutput>> inputs;
    std::vector<int> pids;
    // Each cat reads from its own pipe and so stays alive until the write end of that pipe is
    // closed. The pipes are kept in inputs for that reason.
    auto startCat = [&](const std::string& program) {
        inputs.push_back(std::make_unique<ChildOutput>());
        platform::LaunchRequest request;
        request.program = program;
        request.startup.stdInput = inputs.back()->readEnd();
        int pid = 0;
        EXPECT_TRUE(platform::launchProcess(request, &pid));
        pids.push_back(pid);
    };
    const std::string probe = "Probe-" + std::to_string(platform::currentProcessId());
    // A copy of cat under a name containing this process's id can be told apart from the 140 plain
    // ones.
    fs::copy_file(platform::findProgram("cat"), std::string(std::getenv("AMBREL_ROOT")) + "/" + probe);
    // The file already exists but does not run yet, so a match on disk alone would fail here.
    EXPECT_FALSE(isProcessRunning(probe.c_str()));
    for (int i = 0; i < 140; ++i)
        startCat("cat");
    startCat(std::string(std::getenv("AMBREL_ROOT")) + "/" + probe);
    // The 140 cats, the probe and this test make at least 142 processes.
    ASSERT_GT(platform::runningProcessIds().size(), 141u);

    EXPECT_TRUE(isProcessRunning(probe.c_str()));
    EXPECT_TRUE(isProcessRunning(toUpper(probe).c_str()));

    // End of input makes the cats leave by themselves, so the waits below can finish.
    for (auto& input : inputs)
        input->closeWriteEnd();
    for (int pid : pids) {
        int code = -1;
        EXPECT_TRUE(platform::waitForProcess(pid, -1, &code));
    }
    // The probe has been waited for, so it must no longer be found.
    EXPECT_FALSE(isProcessRunning(probe.c_str()));
}

TEST(ProcessUtilities, AdministratorFollowsTheIdentity) {
    platform::IdentityOverride identity;
    identity.administrator = true;
    platform::setIdentityOverride(identity);
    EXPECT_TRUE(isUserAdministrator());
    identity.administrator = false;
    platform::setIdentityOverride(identity);
    EXPECT_FALSE(isUserAdministrator());
    // The override holds for the whole process. Without this line the comparison below would not
    // use the real identity, and later tests would inherit the false one.
    platform::clearIdentityOverride();
    EXPECT_EQ(isUserAdministrator(), platform::isAdministrator());
}

} // namespace
