// test-label: unit
// The downloaded copy's side of the program update: it replaces the installed program itself, or
// through the service when the user lacks the rights, and starts the old path again; every failure
// is shown once and the old program starts without an update check.
#include "sysint/update/ClientUpdate.h"

#include "fixtures/fakes/FakeUpdateSystem.h"
#include "fixtures/fakes/UpdateStandIns.h"
#include "fixtures/log/EzoCode.h"
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/peers/ProxyProcess.h"
#include "platform/files/Paths.h"
#include "sysint/update/UpdateErrors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using proxytest::readFile;

class PostUpgradeTest : public testing::Test {
protected:
    void SetUp() override {
        installed = platform::Paths::installedProgram();
        fs::create_directories(fs::path(installed).parent_path());
        std::ofstream(installed, std::ios::binary) << "old program";
        copy = platform::Paths::root() + "/private/Ambrel.exe";
        fs::create_directories(fs::path(copy).parent_path());
        std::ofstream(copy, std::ios::binary) << "new program";
        system.executable = copy;
        options.prompts = &prompts;
        options.quillon = service.factory();
        options.sleep = [](uint32_t) {};
    }

    // The starts as "verb file parameters".
    std::vector<std::string> starts() const {
        std::vector<std::string> list;
        for (const FakeUpdateSystem::Start& start : system.starts)
            list.push_back(start.verb + " " + start.file + " [" + start.parameters + "]");
        return list;
    }

    std::string installed;
    std::string copy;
    FakeUpdateSystem system;
    FakeUpdatePrompts prompts;
    UpdatingQuillon service;
    UpdateOptions options;
    RecordedLogLines log;
};

TEST_F(PostUpgradeTest, TheCopyReplacesTheProgramAndStartsIt) {
    ClientUpdate(options).PostUpgrade(installed.c_str());
    EXPECT_EQ(readFile(installed), "new program");
    EXPECT_EQ(starts(), std::vector<std::string>{"open " + installed + " [-postupgrade2 ]"});
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_TRUE(service.requests.empty());
}

TEST_F(PostUpgradeTest, WithoutRightsTheServiceRunsTheCopy) {
    system.installed = system.running = true;
    ClientUpdate(options).PostUpgrade(installed.c_str());
    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_EQ(service.requests[0].kind, "execute");
    EXPECT_EQ(service.requests[0].timeoutMs, 10000u);
    EXPECT_EQ(service.requests[0].text, "\"" + copy + "\" -postupgrade3 \"" + installed + "\"");
    EXPECT_EQ(readFile(installed), "old program"); // the service's copy does the work
    EXPECT_EQ(starts(), std::vector<std::string>{"open " + installed + " [-postupgrade2 ]"});
}

TEST_F(PostUpgradeTest, EveryFailureIsShownAndTheOldProgramRunsWithoutACheck) {
    const std::string other = platform::Paths::root() + "/other-program";
    std::ofstream(other, std::ios::binary) << "other";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string oldPath;
    };
    const std::vector<Case> cases = {
        {"not the installed program", [] {}, other},
        {"no copy path", [&] { system.executable.clear(); }, installed},
        {"the service fails",
         [&] {
             system.installed = system.running = true;
             service.answers = false;
         },
         installed},
        {"no service link",
         [&] {
             system.installed = system.running = true;
             service.connects = false;
         },
         installed},
        {"the old program does not start", [&] { system.startResult = 2; }, installed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system.executable = copy;
        system.installed = system.running = false;
        system.startResult = 42;
        service.answers = service.connects = true;
        system.starts.clear();
        prompts.asked.clear();
        c.arrange();
        ClientUpdate(options).PostUpgrade(c.oldPath.c_str());
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_EQ(prompts.asked[0].rfind("failed: Client update failed. ", 0), 0u) << prompts.asked[0];
        EXPECT_EQ(starts().back(), "open " + c.oldPath + " [ -noupdatecheck]");
        EXPECT_EQ(readFile(other), "other");
    }
}

TEST_F(PostUpgradeTest, NoOldPathStartsNothing) {
    ClientUpdate(options).PostUpgrade(nullptr);
    ClientUpdate(options).PostUpgrade("");
    EXPECT_EQ(prompts.asked.size(), 2u);
    EXPECT_TRUE(system.starts.empty());
}

TEST_F(PostUpgradeTest, TheCopyThrowsItsCodes) {
    EXPECT_EQ(ezoCodeOf([&] { ClientUpdate(options).PostUpgradeCopy("/etc/passwd"); }),
              sysint::kCannotReplaceClient);
    system.executable.clear();
    EXPECT_EQ(ezoCodeOf([&] { ClientUpdate(options).PostUpgradeCopy(installed.c_str()); }),
              sysint::kNoModuleFileName);
    system.executable = copy;
    EXPECT_EQ(ezoCodeOf([&] { ClientUpdate(options).PostUpgradeCopy(installed.c_str()); }), 0u);
    EXPECT_TRUE(log.has(LOG_LEVEL_DEBUG, "Copy " + copy + " to " + installed));
}

// The service runs the line with its rights: a path quoting cannot keep whole, or a line that
// would be cut, is never sent.
TEST(PostUpgradeCommandLineTest, OnlyWholePathsInALineThatFits) {
    const std::string fixed = "\"/c\" -postupgrade3 \"\"";
    const std::string longest(ClientUpdate::kCommandLineBytes - 1 - fixed.size(), 'x');
    struct Case {
        std::string copy;
        std::string old;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"/tmp/new ambrel", "/usr/bin/ambrel", true},
        {"/c", longest, true},
        {"/c", longest + "x", false},
        {"/tmp/a\"b", "/usr/bin/ambrel", false},
        {"/tmp/new", "/usr/bin/am\"brel", false},
        {"/tmp/new\\", "/usr/bin/ambrel", false},
        {"/tmp/new", "/usr/bin/ambrel\\", false},
        {"", "/usr/bin/ambrel", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copy + " " + c.old.substr(0, 20));
        std::string line = "untouched";
        EXPECT_EQ(ClientUpdate::postUpgradeCommandLine(c.copy, c.old, line), c.accepted);
        EXPECT_EQ(line, c.accepted ? "\"" + c.copy + "\" -postupgrade3 \"" + c.old + "\"" : "untouched");
    }
}

} // namespace
