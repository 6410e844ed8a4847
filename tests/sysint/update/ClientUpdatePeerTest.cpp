// test-label: peer
// The program update against a real HTTPS update server: the downloaded program is started with
// "-postupgrade" and the old path only when its digest equals its vault entry and its signature file
// was fetched beside it, and it is the file that was checked; otherwise both are deleted and nothing
// starts. One test starts the copy for real, through a stand-in pkexec.
#include "sysint/update/ClientUpdate.h"

#include "fixtures/fakes/UpdateSigner.h"
#include "fixtures/fakes/UpdateStandIns.h"
#include "fixtures/peers/ProxyProcess.h"
#include "fixtures/peers/UpdateServerFixture.h"
#include "fixtures/process/StandInPkexec.h"
#include "platform/files/Paths.h"
#include "platform/process/Identity.h"
#include "platform/process/Process.h"
#include "sysint/update/UpdateVault.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr const char* kNextProgram = "the next program";
constexpr const char* kOldProgram = "/opt/old ambrel/ambrel";

class ClientUpdatePeerTest : public UpdateServerFixture {
protected:
    void SetUp() override {
        UpdateServerFixture::SetUp();
        serve("/zo/Ambrel.exe", kNextProgram);
        signature = updateSignatureOf(kNextProgram);
        serve("/zo/Ambrel.exe.sig", signature);
        system.executable = kOldProgram;
    }

    int updateClient(const std::string& vaultText, bool admin = false) {
        VaultEntry* vault = vaultOf(vaultText);
        UpdateOptions options;
        options.prompts = &prompts;
        options.admin = admin;
        const int result = ClientUpdate(options).UpdateClient(vault);
        UpdateVault::FreeVault(&vault);
        return result;
    }

    FakeUpdatePrompts prompts;
    std::string signature; // served beside the program
};

TEST_F(ClientUpdatePeerTest, TheVerifiedProgramStartsWithTheOldPath) {
    EXPECT_EQ(updateClient(vaultEntry("Ambrel.exe", digestOf(kNextProgram))), 1) << log.all();
    ASSERT_EQ(system.starts.size(), 1u);
    EXPECT_EQ(system.starts[0].file, privateFolder + "/Ambrel.exe");
    EXPECT_EQ(system.starts[0].bytes, kNextProgram);
    EXPECT_EQ(platform::splitCommandLine(system.starts[0].parameters),
              (std::vector<std::string>{"-postupgrade", kOldProgram}));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "Upgrade in progress, need to restart Ambrel"));
    // The copy runs from there and finishes the update with its signature.
    EXPECT_EQ(privateFiles(), (std::vector<std::string>{"Ambrel.exe", "Ambrel.exe.sig"}));
    EXPECT_EQ(proxytest::readFile(privateFolder + "/Ambrel.exe.sig"), signature);
}

// An update server that offers no signature offers nothing the installed program would take.
class UnsignedUpdateServerTest : public ClientUpdatePeerTest {
protected:
    void SetUp() override {
        UpdateServerFixture::SetUp();
        serve("/zo/Ambrel.exe", kNextProgram);
        system.executable = kOldProgram;
    }
};

TEST_F(UnsignedUpdateServerTest, NothingStartsAndNothingStays) {
    EXPECT_EQ(updateClient(vaultEntry("Ambrel.exe", digestOf(kNextProgram))), 0);
    EXPECT_TRUE(system.starts.empty());
    EXPECT_TRUE(privateFiles().empty());
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "Upgrade: Could not download the signature of Ambrel")) << log.all();
}

struct RefusedDownload {
    const char* name;
    const char* vault; // "wrong": another file's digest; "none": no entry; "empty": no digest
    const char* logged;
};

class RefusedDownloadTest : public ClientUpdatePeerTest,
                            public testing::WithParamInterface<RefusedDownload> {};

TEST_P(RefusedDownloadTest, NothingStartsAndNothingStays) {
    const std::string kind = GetParam().vault;
    const std::string text = kind == "wrong"  ? vaultEntry("Ambrel.exe", digestOf("other bytes"))
                             : kind == "none" ? vaultEntry("Quillon.exe", digestOf(kNextProgram))
                                              : vaultEntry("Ambrel.exe", "");
    EXPECT_EQ(updateClient(text), 0);
    EXPECT_TRUE(system.starts.empty());
    EXPECT_TRUE(privateFiles().empty());
    EXPECT_TRUE(log.has(GetParam().name == std::string("wrong") ? LOG_LEVEL_INFO : LOG_LEVEL_WARNING,
                        GetParam().logged))
        << log.all();
}

INSTANTIATE_TEST_SUITE_P(
    Vaults, RefusedDownloadTest,
    testing::Values(
        RefusedDownload{
            "wrong", "wrong",
            "Checksum Failed! Downloaded file has a file checksum missmatch (possible corruption)"},
        RefusedDownload{"missing", "none", "Upgrade: Could not verify checksum of Ambrel"},
        RefusedDownload{"empty", "empty", "Upgrade: Could not verify checksum of Ambrel"}),
    [](const testing::TestParamInfo<RefusedDownload>& info) { return std::string(info.param.name); });

// The copy asks for the rights it needs only when neither the user nor the service has them.
TEST_F(ClientUpdatePeerTest, TheVerbFollowsTheRightsAtHand) {
    struct Case {
        bool admin;
        bool serviceRunning;
        const char* verb;
    };
    for (const Case& c : {Case{false, false, "runas"}, Case{true, false, "open"}, Case{false, true, "open"},
                          Case{true, true, "open"}}) {
        SCOPED_TRACE(std::to_string(c.admin) + std::to_string(c.serviceRunning));
        system.starts.clear();
        system.installed = system.running = c.serviceRunning;
        ASSERT_EQ(updateClient(vaultEntry("Ambrel.exe", digestOf(kNextProgram)), c.admin), 1);
        ASSERT_EQ(system.starts.size(), 1u);
        EXPECT_EQ(system.starts[0].verb, c.verb);
    }
}

TEST_F(ClientUpdatePeerTest, AFailedStartLeavesNothing) {
    struct Case {
        int result;
        const char* logged;
    };
    for (const Case& c : {Case{5, "User Cancelled the elevation"},
                          Case{2, "Could not start Ambrel to complete post upgrade process, 2"}}) {
        system.startResult = c.result;
        EXPECT_EQ(updateClient(vaultEntry("Ambrel.exe", digestOf(kNextProgram))), 0);
        EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, c.logged)) << log.all();
        EXPECT_TRUE(privateFiles().empty());
    }
}

TEST_F(ClientUpdatePeerTest, AnOldPathThatCannotBeQuotedStartsNothing) {
    system.executable = "/opt/a\"b/ambrel";
    EXPECT_EQ(updateClient(vaultEntry("Ambrel.exe", digestOf(kNextProgram))), 0);
    EXPECT_TRUE(system.starts.empty());
    EXPECT_TRUE(privateFiles().empty());
}

// A signed program that merely differs may be an old one: one older than the running program is
// not even started, its version stamp compared part by part as numbers.
TEST_F(ClientUpdatePeerTest, AProgramOlderThanTheRunningOneIsNotStarted) {
    const std::string running = platform::Paths::root() + "/running-program";
    std::ofstream(running, std::ios::binary) << stampedProgram("9.1.0.355353", "running");
    system.executable = running;
    const struct {
        const char* stamp; // null: none
        bool started;
    } cases[] = {{"9.1.0.99999", false}, {"9.0.65535.400000", false}, {nullptr, false}, {"10.0.0.0", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp != nullptr ? c.stamp : "no stamp");
        const std::string program = c.stamp != nullptr ? stampedProgram(c.stamp, "offered") : "offered";
        serve("/zo/Ambrel.exe", program);
        serve("/zo/Ambrel.exe.sig", updateSignatureOf(program));
        system.starts.clear();
        EXPECT_EQ(updateClient(vaultEntry("Ambrel.exe", digestOf(program))), c.started ? 1 : 0) << log.all();
        EXPECT_EQ(system.starts.size(), c.started ? 1u : 0u);
        EXPECT_EQ(privateFiles().size(), c.started ? 2u : 0u);
    }
}

TEST_F(ClientUpdatePeerTest, TheUserIsAskedOnlyWhenTheProgramDiffers) {
    const std::string running = platform::Paths::root() + "/running-program";
    std::ofstream(running, std::ios::binary) << "the running program";
    system.executable = running;
    struct Case {
        const char* name;
        const char* vaultOf; // the bytes whose digest the vault gives
        bool answer;
        int result;
        int updated;
        int upToDate;
        std::vector<std::string> asked;
        size_t starts;
    };
    const std::vector<Case> cases = {
        {"up to date", "the running program", true, 1, 0, 1, {}, 0},
        {"declined", kNextProgram, false, 0, 0, 0, {"client"}, 0},
        {"accepted", kNextProgram, true, 1, 1, 0, {"client"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUpdatePrompts asking;
        asking.clientAnswer = c.answer;
        UpdateOptions options;
        options.prompts = &asking;
        VaultEntry* vault = vaultOf(vaultEntry("Ambrel.exe", digestOf(c.vaultOf)));
        system.starts.clear();
        int updated = 0;
        int upToDate = -1;
        EXPECT_EQ(ClientUpdate(options).PromptClientUpdate(vault, &updated, &upToDate), c.result);
        UpdateVault::FreeVault(&vault);
        EXPECT_EQ(updated, c.updated);
        EXPECT_EQ(upToDate, c.upToDate);
        EXPECT_EQ(asking.asked, c.asked);
        EXPECT_EQ(system.starts.size(), c.starts);
    }
    server->stop();
    // Only the accepted update downloaded its program and signature.
    EXPECT_EQ(server->count("GET /zo/Ambrel.exe.sig"), 1u);
    EXPECT_EQ(server->count("GET /zo/Ambrel.exe"), 2u);
}

// The copy started through pkexec replaces this program only once it has ended, so the start must
// return while the copy runs; a prompt that was not granted still fails. Here the real system starts
// it, and what the copy waits for is a fifo the test opens only after the update returned.
TEST_F(ClientUpdatePeerTest, AnElevatedCopyRunsWhileItWaitsForThisProgram) {
    const std::string root = platform::Paths::root();
    const std::string gate = root + "/gate";
    const std::string given = root + "/given";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(given.c_str(), 0600), 0);
    const std::string copy =
        "#!/bin/sh\nread go <'" + gate + "'\nprintf '%s\\n' \"$$\" \"$@\" >'" + given + "'\n";
    serve("/zo/Ambrel.exe", copy);
    serve("/zo/Ambrel.exe.sig", updateSignatureOf(copy));
    UpdateSystem::install(nullptr);
    platform::IdentityOverride identity;
    identity.administrator = false;
    platform::setIdentityOverride(identity);
    struct IdentityReset {
        ~IdentityReset() { platform::clearIdentityOverride(); }
    } reset;
    const struct {
        StandInPkexec::Answer answer;
        int result;
        const char* logged;
    } table[] = {
        {StandInPkexec::Answer::Dismiss, 0, "was dismissed"},
        {StandInPkexec::Answer::Refuse, 0, "pkexec refused to run"},
        {StandInPkexec::Answer::Run, 1, "Upgrade in progress, need to restart Ambrel"},
    };
    StandInPkexec pkexec(root + "/bin");
    for (const auto& row : table) {
        pkexec.answer(row.answer);
        EXPECT_EQ(updateClient(vaultEntry("Ambrel.exe", digestOf(copy))), row.result);
        EXPECT_TRUE(log.has(row.result == 1 ? LOG_LEVEL_INFO : LOG_LEVEL_ERROR, row.logged)) << log.all();
    }
    EXPECT_EQ(pkexec.refusals(), "");
    ASSERT_FALSE(HasFailure());
    // Only now does the copy learn that this program is done.
    const int opened = open(gate.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(opened, 0);
    EXPECT_EQ(write(opened, "go\n", 3), 3);
    close(opened);
    // It tells its process id and arguments, and stays our child.
    std::ifstream told(given);
    int pid = 0;
    told >> pid;
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(told), {}),
              "\n-postupgrade\n" + platform::executablePath(platform::currentProcessId()) + "\n");
    int status = -1;
    EXPECT_TRUE(platform::waitForProcess(pid, -1, &status));
    EXPECT_EQ(status, 0);
}

} // namespace
