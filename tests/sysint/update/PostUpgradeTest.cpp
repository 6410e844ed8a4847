// test-label: unit
// The downloaded copy's side of the program update: it replaces the installed program itself, or
// through the service (which runs the installed program) when the user lacks the rights, and starts
// the old path again; every failure is shown once and the old program starts without an update
// check. The new bytes go in only from a copy of the replacing user's own that carries the build's
// update signature.
#include "sysint/update/ClientUpdate.h"

#include "fixtures/fakes/FakeUpdateSystem.h"
#include "fixtures/fakes/UpdateSigner.h"
#include "fixtures/fakes/UpdateStandIns.h"
#include "fixtures/log/EzoCode.h"
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/peers/ProxyProcess.h"
#include "platform/files/LargestProgram.h"
#include "platform/files/Paths.h"
#include "platform/process/Identity.h"
#include "sysint/update/UpdateErrors.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using proxytest::readFile;

// Stamped as builds are: a program without a stamp, or over one without, is refused for that alone.
const std::string kOldProgram = stampedProgram("9.1.0.1", "old program");
const std::string kNewProgram = stampedProgram("9.1.0.2", "new program");
const std::string kMembersProgram = stampedProgram("9.1.0.2", "the member's program");

class PostUpgradeTest : public testing::Test {
protected:
    void SetUp() override {
        installed = platform::Paths::installedProgram();
        fs::create_directories(fs::path(installed).parent_path());
        std::ofstream(installed, std::ios::binary) << kOldProgram;
        copy = platform::Paths::root() + "/private/Ambrel.exe";
        fs::create_directories(fs::path(copy).parent_path());
        std::ofstream(copy, std::ios::binary) << kNewProgram;
        std::ofstream(copy + ".sig", std::ios::binary) << updateSignatureOf(kNewProgram);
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
    EXPECT_EQ(readFile(installed), kNewProgram);
    EXPECT_EQ(starts(), std::vector<std::string>{"open " + installed + " [-postupgrade2 ]"});
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_TRUE(service.requests.empty());
    EXPECT_EQ(upgradeCopiesLeft(), 0);
}

// A copy an older program started through pkexec runs as root for the user who asked: it replaces
// the program but starts nothing, whether it succeeded or not, as that would run as root without the
// user's desktop.
TEST_F(PostUpgradeTest, AsRootForAnotherUserNothingIsStartedAgain) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root: the copy runs as root";
    platform::IdentityOverride identity;
    identity.administrator = true;
    identity.desktopUser = std::optional<uint32_t>(1000);
    platform::setIdentityOverride(identity);
    ClientUpdate(options).PostUpgrade(installed.c_str());
    EXPECT_EQ(readFile(installed), kNewProgram);
    fs::remove(copy + ".sig");
    ClientUpdate(options).PostUpgrade(installed.c_str());
    platform::clearIdentityOverride();
    EXPECT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(starts().empty()) << starts().front();
}

// The service runs only the installed program, never the user's file.
TEST_F(PostUpgradeTest, WithoutRightsTheServiceRunsTheInstalledProgram) {
    system.installed = system.running = true;
    ClientUpdate(options).PostUpgrade(installed.c_str());
    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_EQ(service.requests[0].kind, "execute");
    EXPECT_EQ(service.requests[0].timeoutMs, 10000u);
    EXPECT_EQ(service.requests[0].text, "\"" + installed + "\" -postupgrade3 \"" + installed + "\" \"" +
                                            copy + "\" \"" + copy + ".sig\"");
    EXPECT_EQ(readFile(installed), kOldProgram); // the service's program does the work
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
        {"no signature", [&] { fs::remove(copy + ".sig"); }, installed},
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
        EXPECT_EQ(readFile(installed), kOldProgram);
    }
}

TEST_F(PostUpgradeTest, NoOldPathStartsNothing) {
    ClientUpdate(options).PostUpgrade(nullptr);
    ClientUpdate(options).PostUpgrade("");
    EXPECT_EQ(prompts.asked.size(), 2u);
    EXPECT_TRUE(system.starts.empty());
}

TEST_F(PostUpgradeTest, TheCopyThrowsItsCodes) {
    const std::string signature = copy + ".sig";
    EXPECT_EQ(ezoCodeOf([&] {
                  ClientUpdate(options).PostUpgradeCopy("/etc/passwd", copy.c_str(), signature.c_str());
              }),
              sysint::kCannotReplaceClient);
    EXPECT_EQ(upgradeCopiesLeft(), 0); // nothing taken for a target that may not be replaced
    EXPECT_EQ(ezoCodeOf([&] {
                  ClientUpdate(options).PostUpgradeCopy(installed.c_str(), copy.c_str(), signature.c_str());
              }),
              0u);
    EXPECT_TRUE(log.has(LOG_LEVEL_DEBUG, "Copy " + copy + " to " + installed));
    EXPECT_EQ(readFile(installed), kNewProgram);
}

// What "-postupgrade3" is given comes from a member of the client group, and root runs it: his own
// program goes in only with the build's update signature over its very bytes.
TEST_F(PostUpgradeTest, AMembersOwnProgramIsNotInstalledWithoutTheUpdateKeysSignature) {
    const std::string own = platform::Paths::root() + "/member/ambrel";
    fs::create_directories(fs::path(own).parent_path());
    std::ofstream(own, std::ios::binary) << kMembersProgram;
    const std::string folder = fs::path(own).parent_path().string();
    const std::string fifo = folder + "/fifo.sig";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* what;
        std::string signature; // the file's bytes; null: no file
        bool isFifo;
    } cases[] = {
        {"no signature file", std::string(), false},
        {"not a signature", "not a signature", false},
        {"the signature of other bytes", updateSignatureOf(kNewProgram), false},
        {"signed with another key", updateSignatureOf(kMembersProgram, otherSigningKey(folder)), false},
        {"a FIFO that never ends", std::string(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string signature = c.isFifo ? fifo : folder + "/ambrel.sig";
        fs::remove(folder + "/ambrel.sig");
        if (!c.signature.empty())
            std::ofstream(signature, std::ios::binary) << c.signature;
        EXPECT_EQ(ezoCodeOf([&] {
                      ClientUpdate(options).PostUpgradeCopy(installed.c_str(), own.c_str(),
                                                            signature.c_str());
                  }),
                  sysint::kCannotReplaceClient);
        EXPECT_EQ(readFile(installed), kOldProgram);
        EXPECT_EQ(upgradeCopiesLeft(), 0);
    }
    // Signed with the build's key, the same program goes in.
    std::ofstream(folder + "/ambrel.sig", std::ios::binary) << updateSignatureOf(kMembersProgram);
    const std::string signature = folder + "/ambrel.sig";
    ClientUpdate(options).PostUpgradeCopy(installed.c_str(), own.c_str(), signature.c_str());
    EXPECT_EQ(readFile(installed), kMembersProgram);
    EXPECT_EQ(upgradeCopiesLeft(), 0);
}

// Root reads what the member names only as the member's own regular files: no link at their names,
// nothing larger than any program of ours, and the signature must hold over every byte (the
// program is longer than one block of any reader, and its tail is what differs).
TEST_F(PostUpgradeTest, RootTakesOnlyTheMembersRegularFilesWithinTheBound) {
    const std::string folder = platform::Paths::root() + "/member";
    fs::create_directories(folder);
    const std::string signedProgram = stampedProgram("9.1.0.2", std::string(200000, 's'));
    std::string otherTail = signedProgram;
    otherTail.back() ^= 1;
    const std::string program = folder + "/signed";
    std::ofstream(program, std::ios::binary) << signedProgram;
    std::ofstream(program + ".sig", std::ios::binary) << updateSignatureOf(signedProgram);
    std::ofstream(folder + "/tail", std::ios::binary) << otherTail;
    ASSERT_EQ(symlink(program.c_str(), (folder + "/link").c_str()), 0);
    ASSERT_EQ(symlink((program + ".sig").c_str(), (folder + "/link.sig").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (folder + "/zero").c_str()), 0);
    const std::string large = folder + "/large";
    std::ofstream(large, std::ios::binary) << signedProgram;
    fs::resize_file(large, platform::kLargestProgramBytes + 1); // sparse: no disk is spent
    const struct {
        const char* what;
        std::string file;
        std::string signature;
        const char* reason;
    } cases[] = {
        {"another tail", folder + "/tail", program + ".sig", "or one of other bytes)"},
        {"a link to the signed program", folder + "/link", program + ".sig", "a regular file, not a link)"},
        {"a link to its signature", program, folder + "/link.sig", "no signature of the new program"},
        {"a link to a device", folder + "/zero", program + ".sig", "a regular file, not a link)"},
        {"a device", "/dev/zero", program + ".sig", "a regular file, not a link)"},
        {"larger than any program", large, program + ".sig", "any program of ours (256 MB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ezoCodeOf([&] {
                      ClientUpdate(options).PostUpgradeCopy(installed.c_str(), c.file.c_str(),
                                                            c.signature.c_str());
                  }),
                  sysint::kCannotReplaceClient);
        EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, c.reason + std::string(" (refused): ") + c.file)) << log.all();
        EXPECT_EQ(readFile(installed), kOldProgram);
        EXPECT_EQ(upgradeCopiesLeft(), 0);
    }
    ClientUpdate(options).PostUpgradeCopy(installed.c_str(), program.c_str(), (program + ".sig").c_str());
    EXPECT_EQ(readFile(installed), signedProgram);
}

// A signature says who made a program, not that it is his latest: a signed program older than the
// installed one, which a server the user never chose could offer, stays out. Stamps compare part by
// part as numbers (as text, "10" would come before "9" and "99999" after "355353").
TEST_F(PostUpgradeTest, AProgramOlderThanTheInstalledOneIsNotInstalled) {
    const std::string current = stampedProgram("9.1.0.355353", "installed");
    const struct {
        const char* stamp; // null: none
        bool taken;
    } cases[] = {
        {"9.1.0.355352", false}, {"9.1.0.99999", false}, {"9.0.65535.400000", false}, {nullptr, false},
        {"9.1.0.355353", true},  {"9.1.0.355354", true}, {"10.0.0.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp != nullptr ? c.stamp : "no stamp");
        std::ofstream(installed, std::ios::binary | std::ios::trunc) << current;
        const std::string offered = c.stamp != nullptr ? stampedProgram(c.stamp, "offered") : "offered";
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << offered;
        std::ofstream(copy + ".sig", std::ios::binary | std::ios::trunc) << updateSignatureOf(offered);
        EXPECT_EQ(ezoCodeOf([&] {
                      ClientUpdate(options).PostUpgradeCopy(installed.c_str(), copy.c_str(),
                                                            (copy + ".sig").c_str());
                  }),
                  c.taken ? 0u : sysint::kCannotReplaceClient);
        EXPECT_EQ(readFile(installed), c.taken ? offered : current);
        EXPECT_EQ(upgradeCopiesLeft(), 0);
    }
}

// The service runs the line with its rights: a path quoting cannot keep whole, or a line that
// would be cut, is never sent.
TEST(PostUpgradeCommandLineTest, OnlyWholePathsInALineThatFits) {
    const std::string fixed = "\"/p\" -postupgrade3 \"\" \"/c\" \"/s\"";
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
        EXPECT_EQ(ClientUpdate::postUpgradeCommandLine("/p", c.old, c.copy, "/s", line), c.accepted);
        EXPECT_EQ(line, c.accepted ? "\"/p\" -postupgrade3 \"" + c.old + "\" \"" + c.copy + "\" \"/s\""
                                   : "untouched");
    }
}

} // namespace
