// test-label: root
// The quillon program's options on the service record of our services module: what an install
// records, a second install, a start while it runs, a stop and a removal, and first arguments that
// are no option.
#include "fixtures/process/RunAsUser.h"
#include "platform/process/Process.h"
#include "platform/services/ServiceProcess.h"
#include "platform/services/ServiceSettings.h"
#include "platform/services/Services.h"
#include "quillon/core/Quillon.h"
#include "quillon/program/QuillonOptions.h"
#include "quillon/support/InstalledQuillon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the real program with one option at a time and checks three things after each run: the exit
// code, the text it wrote, and the service record as platform::Services reports it. The exit code
// is 0 for success, 1 for an option that failed and 2 for a first argument that is no option. The
// options build on each other: an install makes the record that start, stop and uninstall need, so
// the long test goes through them in that order and then repeats some where they must fail.
class QuillonOptionsRoot : public InstalledQuillonTest {
protected:
    // Runs the option with its successes logged too; its exit code, and what it wrote in output.
    int option(const std::string& program, const std::string& name) {
        return run({program, name, "-log-level", "4"}, &output);
    }
    std::string output;
};

TEST_F(QuillonOptionsRoot, EveryOptionOfAnotherUserSaysItMustRunAsRootAndTouchesNothing) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--service-install"},
                                               {"--service-uninstall"},
                                               {"--service-start"},
                                               {"--service-stop"},
                                               {"--service-upgrade", installed}}) {
        std::vector<std::string> command{installed};
        command.insert(command.end(), arguments.begin(), arguments.end());
        // 65534 stands for both the user and the group, so the program runs without root's rights.
        const UserRun run = runAsUser(65534, 65534, command);
        EXPECT_EQ(run.code, 1) << arguments[0] << "\n" << run.output;
        EXPECT_NE(run.output.find("QUILLON: MUST RUN AS ROOT"), std::string::npos) << run.output;
        // Neither a registry message nor an option's own failure text may appear: the run has to
        // end at the root check, before the option begins its work.
        EXPECT_EQ(run.output.find("KEY"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Unable to"), std::string::npos) << run.output;
    }
    platform::Services services;
    platform::ServiceConfig config;
    // Not even the install has left a record behind.
    EXPECT_NE(services.queryConfig(QUILLON_SERVICE_NAME, config), 0u);
}

TEST_F(QuillonOptionsRoot, InstallRecordsTheServiceAndASecondInstallFailsWithServiceExists) {
    ASSERT_EQ(option(installed, "--service-install"), 0) << output;
    EXPECT_NE(output.find("Successfully installed service"), std::string::npos) << output;
    platform::Services services;
    platform::ServiceConfig config;
    ASSERT_EQ(services.queryConfig(QUILLON_SERVICE_NAME, config), 0u);
    // Recorded with quotes around it, so that a path with blanks is still read as one program.
    EXPECT_EQ(config.imagePath, "\"" + installed + "\"");
    EXPECT_EQ(config.displayName, "Tarnhollow Ambrel Quillon");
    EXPECT_EQ(config.type, platform::kServiceOwnProcess);
    EXPECT_EQ(config.startType, platform::kServiceAutoStart);
    std::string description;
    EXPECT_EQ(platform::ServiceSettings::queryDescription(QUILLON_SERVICE_NAME, description), 0u);
    EXPECT_EQ(description, "Manages system resources needed for Ambrel");
    platform::ServiceFailureActions actions;
    ASSERT_EQ(platform::ServiceSettings::queryFailureActions(QUILLON_SERVICE_NAME, actions), 0u);
    // 86400 seconds are one day.
    EXPECT_EQ(actions.resetPeriodSeconds, 86400u);
    // Asserted, because the loop below reads three entries by index.
    ASSERT_EQ(actions.actions.size(), 3u);
    const uint32_t delays[] = {15, 30, 60};
    for (size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(actions.actions[index].type, platform::kServiceActionRestart);
        EXPECT_EQ(actions.actions[index].delayMs, delays[index]);
    }

    // The second install fails with exit code 1 and the system's number 1073, which says that the
    // service exists.
    EXPECT_EQ(option(installed, "--service-install"), 1);
    EXPECT_NE(output.find("Failed to create service 1073"), std::string::npos) << output;
    EXPECT_NE(output.find("Unable to install service"), std::string::npos) << output;
}

TEST_F(QuillonOptionsRoot, AProgramInAFolderWithABlankStartsStopsAndGoes) {
    // The blank in the folder name is the point of this test: the record, the start and the
    // running process must all lead to this copy.
    const std::string program = programCopy("Ambrel Programs", false);
    ASSERT_EQ(option(program, "--service-install"), 0) << output;
    // The record names one program: no "<root>/Ambrel" could run in its place.
    platform::ServiceConfig config;
    platform::Services services;
    ASSERT_EQ(services.queryConfig(QUILLON_SERVICE_NAME, config), 0u);
    EXPECT_EQ(platform::splitCommandLine(config.imagePath), std::vector<std::string>{program});

    ASSERT_EQ(option(program, "--service-start"), 0) << output;
    EXPECT_NE(output.find("Successfully started service"), std::string::npos) << output;
    const platform::ServiceStatus running = serviceStatus();
    ASSERT_EQ(running.state, platform::ServiceState::Running);
    // Read from the process itself and not from the record, so it shows which file was really
    // started.
    EXPECT_EQ(platform::executablePath(running.processId), program);

    // Already running counts as started, and nothing else is started.
    EXPECT_EQ(option(program, "--service-start"), 0) << output;
    EXPECT_NE(output.find("Successfully started service"), std::string::npos) << output;
    // The same process id as before means that the second start left the running service alone.
    EXPECT_EQ(serviceStatus().processId, running.processId);

    EXPECT_EQ(option(program, "--service-stop"), 0) << output;
    EXPECT_NE(output.find("Successfully stopped service"), std::string::npos) << output;
    // The process gets up to 30 seconds to end, so that the state read next is that of a finished
    // service.
    ASSERT_TRUE(platform::waitForProcessEnd(running.processId, 30000));
    EXPECT_EQ(serviceStatus().state, platform::ServiceState::Stopped);
    // Unlike a second start, a second stop is a failure: 1062 says that the service is not
    // running.
    EXPECT_EQ(option(program, "--service-stop"), 1);
    EXPECT_NE(output.find("Failed to stop service (1062)"), std::string::npos) << output;
    EXPECT_NE(output.find("Unable to stop service"), std::string::npos) << output;

    EXPECT_EQ(option(program, "--service-uninstall"), 0) << output;
    EXPECT_NE(output.find("Successfully uninstalled service"), std::string::npos) << output;
    EXPECT_EQ(services.queryConfig(QUILLON_SERVICE_NAME, config), platform::kServiceDoesNotExist);
    // With the record gone, uninstall and start both fail; 1060 says that there is no such
    // service.
    EXPECT_EQ(option(program, "--service-uninstall"), 1);
    EXPECT_NE(output.find("Failed to open service (1060)"), std::string::npos) << output;
    EXPECT_NE(output.find("Unable to uninstall service"), std::string::npos) << output;
    EXPECT_EQ(option(program, "--service-start"), 1);
    EXPECT_NE(output.find("Unable to start service"), std::string::npos) << output;
}

TEST_F(QuillonOptionsRoot, AFirstArgumentThatIsNoOptionOnlyShowsTheUsage) {
    // Near misses of real options: another verb, capitals, missing dashes, a character too many
    // and a lone dash.
    for (const char* argument :
         {"--service-begin", "--SERVICE-INSTALL", "service-install", "--service-install2", "-"}) {
        SCOPED_TRACE(argument);
        EXPECT_EQ(option(installed, argument), 2);
        // The whole output is compared, so nothing but the usage may be written, although option()
        // passes a log level too.
        EXPECT_EQ(output, QUILLON_USAGE);
        platform::ServiceConfig config;
        platform::Services services;
        // An argument close to "--service-install" must not have installed anything.
        EXPECT_EQ(services.queryConfig(QUILLON_SERVICE_NAME, config), platform::kServiceDoesNotExist);
    }
}

TEST_F(QuillonOptionsRoot, HelpShowsTheUsageAndSucceeds) {
    for (const char* argument : {"--help", "-h"}) {
        SCOPED_TRACE(argument);
        // Called through run and not option(), so help is asked for with no further arguments.
        EXPECT_EQ(run({installed, argument}, &output), 0);
        EXPECT_EQ(output, QUILLON_USAGE);
    }
}

TEST_F(QuillonOptionsRoot, AnUpgradeNeedsItsFile) {
    // Not called through option(), whose "-log-level" would stand in the place where the file is
    // expected.
    EXPECT_EQ(run({installed, "--service-upgrade"}, &output), 1);
    EXPECT_NE(output.find("Must specify the file to upgrade from"), std::string::npos) << output;
}

} // namespace
