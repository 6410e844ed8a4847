// test-label: root
// "-installdriver" and "-uninstalldriver" on the program's command line install and remove the
// driver service with the machine's installer (root rights, the stand-in daemon as the image, the
// service records under AMBREL_ROOT).
#include "app/application/ApplicationStartupActions.h"
#include "app/startup/SecondPass.h"
#include "fixtures/driver/zoclientd/StandInDaemon.h"
#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/privileged/ChildProcesses.h"
#include "platform/services/Services.h"
#include "platform/ui/WindowSystem.h"
#include "platform/ui/headless/HeadlessBackend.h"
#include "sysint/driver/install/SystemInstallDriver.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Runs the two driver options through the program's second command line pass and checks the
// outcome from outside, by the service record and by whether the daemon process lives. The startup
// actions are the real ones, set on a headless window system and a fake application that claims
// administrator rights. Installing comes first, since the later steps work on the service it
// leaves behind.
class DriverOptionsRoot : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the service records and the drivers folder are root's";
        app.admin = true;
        actions =
            std::make_unique<ApplicationStartupActions>(system, app, drivertest::resourceFolderWithImage());
    }
    // GoogleTest calls this after a failed assertion or a skip as well, so no daemon outlives the
    // test.
    void TearDown() override { drivertest::stopDaemon(); }

    StartupCommandLine run(std::vector<std::string> arguments) {
        // The program's name takes the first place, as in argv, so the options start at index 1.
        arguments.insert(arguments.begin(), "ambrel");
        return secondPass(arguments, false, *actions);
    }

    platform::ui::HeadlessBackend backend;
    platform::ui::WindowSystem system{backend};
    FakeAmbrel app;
    // Declared after the window system and the application it was built on, so it is destroyed
    // before them. It stays null when SetUp skips.
    std::unique_ptr<ApplicationStartupActions> actions;
    platform::Services services;
};

TEST_F(DriverOptionsRoot, InstallThenUninstallTheDriverService) {
    const StartupCommandLine installed = run({"-installdriver", "nostartup"});
    EXPECT_TRUE(installed.end);
    platform::ServiceConfig config;
    ASSERT_EQ(services.queryConfig(SystemInstallDriver::kService, config), 0u);
    EXPECT_EQ(config.type, platform::kServiceKernelDriver);
    EXPECT_EQ(config.startType, platform::kServiceDemandStart);
    // The daemon is a process of its own, so its start, and its end further down, are polled for
    // and not expected at once.
    EXPECT_TRUE(quillontest::eventually(drivertest::daemonAlive));

    // Installing again over the existing service ends quietly.
    EXPECT_TRUE(run({"-installdriver"}).end);
    EXPECT_TRUE(app.alerts().empty());

    EXPECT_TRUE(run({"-uninstalldriver"}).end);
    EXPECT_EQ(services.queryConfig(SystemInstallDriver::kService, config), platform::kServiceDoesNotExist);
    EXPECT_TRUE(quillontest::eventually([] { return !drivertest::daemonAlive(); }));
    EXPECT_TRUE(app.alerts().empty());
}

} // namespace
