// test-label: peer
// The start-up's service and update checks against a real HTTPS update server on a faked system:
// a stopped service is offered a start and not checked, a running one is compared, the program is
// compared unless in launcher mode, and a program replaced by its update ends the start-up.
#include "app/update/StartupUpdateCheck.h"

#include "fixtures/fakes/UpdateSigner.h"
#include "fixtures/fakes/UpdateStandIns.h"
#include "fixtures/peers/UpdateServerFixture.h"
#include "platform/files/Paths.h"
#include "sysint/update/PendingRelaunch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr const char* kRunningProgram = "the running program";
constexpr const char* kRunningService = "the running service";

class StartupUpdateCheckPeerTest : public UpdateServerFixture {
protected:
    void SetUp() override {
        UpdateServerFixture::SetUp();
        system.executable = platform::Paths::root() + "/ambrel";
        std::ofstream(system.executable, std::ios::binary) << kRunningProgram;
        system.location = platform::Paths::root() + "/quillon";
        std::ofstream(system.location, std::ios::binary) << kRunningService;
        serve("/zo/Ambrel.exe", "the next program");
        serve("/zo/Ambrel.exe.sig", updateSignatureOf("the next program"));
    }

    // The server's vault gives these bytes' digests for the program and the service.
    void serveVault(const std::string& program, const std::string& service) {
        serve("/zo/client/version.answer",
              vaultEntry("Ambrel.exe", digestOf(program)) + vaultEntry("Quillon.exe", digestOf(service)));
    }

    FakeUpdatePrompts prompts;
};

TEST_F(StartupUpdateCheckPeerTest, EverythingUpToDateIsLogged) {
    serveVault(kRunningProgram, kRunningService);
    system.installed = system.running = true;
    EXPECT_FALSE(StartupUpdateCheck::run({false, false, true}, prompts));
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "Startup check: All the components are up to date")) << log.all();
}

TEST_F(StartupUpdateCheckPeerTest, AStoppedServiceIsOfferedAStartAndNotChecked) {
    serveVault(kRunningProgram, "another service");
    system.installed = true;
    EXPECT_FALSE(StartupUpdateCheck::run({false, false, true}, prompts));
    EXPECT_EQ(prompts.asked, std::vector<std::string>{"start"});
    ASSERT_EQ(system.starts.size(), 1u);
    EXPECT_EQ(system.starts[0].parameters, "--service-start");
    // Only the program was compared, and it is up to date.
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "Startup check: All the components are up to date"));
}

// An administrator's running installed program puts the new one in its place itself and ends the
// start-up, to be started again once it has let go.
TEST_F(StartupUpdateCheckPeerTest, AProgramReplacedByItsUpdateEndsTheStartUp) {
    const std::string installed = platform::Paths::installedProgram();
    std::filesystem::create_directories(std::filesystem::path(installed).parent_path());
    std::ofstream(installed, std::ios::binary) << stampedProgram("9.1.0.1", kRunningProgram);
    system.executable = installed;
    const std::string next = stampedProgram("9.1.0.2", "the next program");
    serve("/zo/Ambrel.exe", next);
    serve("/zo/Ambrel.exe.sig", updateSignatureOf(next));
    serveVault(next, kRunningService);
    EXPECT_TRUE(StartupUpdateCheck::run({true, false, true}, prompts));
    EXPECT_EQ(prompts.asked, std::vector<std::string>{"client"});
    EXPECT_TRUE(system.starts.empty()); // nothing downloaded ran
    std::ifstream in(installed, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), next);
    EXPECT_TRUE(PendingRelaunch::asked());
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "Exit for update"));
}

// Nothing is asked of the update server when nothing is to be checked.
TEST_F(StartupUpdateCheckPeerTest, NothingToCheck) {
    serveVault("the next program", "another service");
    struct Case {
        const char* name;
        StartupUpdateCheck::Request request;
        bool serviceRuns;
    };
    const std::vector<Case> cases = {
        {"check off", {false, false, false}, true},
        {"launcher without a running service", {false, true, true}, false},
        {"administrator in launcher mode", {true, true, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system.installed = system.running = c.serviceRuns;
        EXPECT_FALSE(StartupUpdateCheck::run(c.request, prompts));
    }
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_TRUE(system.starts.empty());
    server->stop();
    EXPECT_EQ(server->count("POST /zo/client/version"), 0u);
}

} // namespace
