// test-label: peer
// The program update against a real HTTPS update server. The download's signature is checked with
// the build's update key before anything else looks at it: a missing, malformed, truncated, foreign
// or other file's signature, or an older program, deletes the download, installs and starts nothing,
// and tells the user why. A signed newer program goes in place of the installed one by one of three
// roads (in this process for an administrator, through the service, through pkexec), each time
// through the installed program's own check in root's folder; nothing downloaded runs before it is
// installed, and a download swapped after the check stays out. The program starts again once this
// one has let go of its instance.
#include "sysint/update/ClientUpdate.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "fixtures/fakes/UpdateSigner.h"
#include "fixtures/fakes/UpdateStandIns.h"
#include "fixtures/peers/ProxyProcess.h"
#include "fixtures/peers/UpdateServerFixture.h"
#include "fixtures/process/ScopedVariable.h"
#include "fixtures/process/StandInPkexec.h"
#include "platform/files/Paths.h"
#include "platform/process/Identity.h"
#include "platform/process/Process.h"
#include "sysint/update/PendingRelaunch.h"
#include "sysint/update/UpdateHelper.h"
#include "sysint/update/UpdateVault.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using proxytest::readFile;

const std::string kInstalled = stampedProgram("9.1.0.10", "the installed program");
const std::string kNext = stampedProgram("9.1.0.11", "the next program");
constexpr const char* kFailed = "failed: Client update failed";

// What the installed program run as root with "-postupgrade3" does, here in the test's process.
bool postUpgradeAsRoot(const std::vector<std::string>& arguments) {
    if (arguments.size() != 4 || arguments[0] != "-postupgrade3")
        return false;
    try {
        ClientUpdate(UpdateOptions{})
            .PostUpgradeCopy(arguments[1].c_str(), arguments[2].c_str(), arguments[3].c_str());
        return true;
    } catch (const Ezo& error) {
        LOG_ERROR("Copy File Failed! %s", error.getUserMessage(false).c_str());
        return false;
    }
}

enum class Road { Administrator, Service, Pkexec };

const char* nameOf(Road road) {
    return road == Road::Administrator ? "administrator" : road == Road::Service ? "service" : "pkexec";
}

class ClientUpdatePeerTest : public UpdateServerFixture {
protected:
    void SetUp() override {
        UpdateServerFixture::SetUp();
        installed = platform::Paths::installedProgram();
        fs::create_directories(fs::path(installed).parent_path());
        install(kInstalled);
        system.executable = installed;
        offer(kNext, updateSignatureOf(kNext));
        // The service and pkexec run the installed program as root, which does its own check.
        service.onExecute = [this](const std::string& line) {
            std::vector<std::string> words = platform::splitCommandLine(line);
            if (words.empty() || words[0] != installed)
                return false;
            if (beforeRoot)
                beforeRoot();
            words.erase(words.begin());
            return postUpgradeAsRoot(words);
        };
        system.onStart = [this](const FakeUpdateSystem::Start& start) {
            if (start.verb != "runas" || elevation != 42)
                return elevation;
            if (beforeRoot)
                beforeRoot();
            postUpgradeAsRoot(platform::splitCommandLine(start.parameters));
            return 42; // pkexec ran it, whatever its end
        };
    }

    void install(const std::string& bytes) {
        std::ofstream(installed, std::ios::binary | std::ios::trunc) << bytes;
        ASSERT_EQ(chmod(installed.c_str(), 0755), 0);
    }

    // The update server's program and signature file (none when nullopt).
    void offer(const std::string& program, const std::optional<std::string>& signature) {
        offered = program;
        serve("/zo/Ambrel.exe", program);
        if (signature)
            serve("/zo/Ambrel.exe.sig", *signature);
        else
            withdraw("/zo/Ambrel.exe.sig");
    }

    int updateClient(Road road) {
        VaultEntry* vault = vaultOf(vaultEntry("Ambrel.exe", digestOf(offered)));
        UpdateOptions options;
        options.prompts = &prompts;
        options.admin = road == Road::Administrator;
        options.quillon = service.factory();
        options.sleep = [](uint32_t) {};
        system.installed = system.running = road == Road::Service;
        const int result = ClientUpdate(options).UpdateClient(vault);
        UpdateVault::FreeVault(&vault);
        return result;
    }

    void reset() {
        install(kInstalled);
        system.starts.clear();
        service.requests.clear();
        prompts.asked.clear();
    }

    // Nothing was put in place, started or left behind, and the user was told.
    void expectNothingDone(const std::string& told) {
        EXPECT_EQ(readFile(installed), kInstalled);
        for (const FakeUpdateSystem::Start& start : system.starts)
            EXPECT_EQ(start.file, installed) << "a download was started";
        EXPECT_TRUE(privateFiles().empty());
        EXPECT_EQ(upgradeCopiesLeft(), 0);
        EXPECT_FALSE(PendingRelaunch::asked());
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_EQ(prompts.asked[0].rfind(kFailed, 0), 0u) << prompts.asked[0];
        EXPECT_NE(prompts.asked[0].find(told), std::string::npos) << prompts.asked[0];
    }

    std::string installed;
    std::string offered;
    FakeUpdatePrompts prompts;
    UpdatingQuillon service;
    int elevation = 42; // what pkexec answers
    std::function<void()> beforeRoot;
};

constexpr Road kRoads[] = {Road::Administrator, Road::Service, Road::Pkexec};

// A server that follows the vault's digest but not the update key gets nothing run, whatever road
// would have followed, and nothing of its files stays.
TEST_F(ClientUpdatePeerTest, OnlyTheUpdateKeysSignatureOverTheseBytesLetsAnythingHappen) {
    const std::string good = updateSignatureOf(kNext);
    const struct {
        const char* what;
        std::optional<std::string> signature;
        const char* logged;
    } table[] = {
        {"no signature", std::nullopt, "Upgrade: Could not download the signature of Ambrel"},
        {"not a signature", std::string("not a signature"), "not signed with the update key"},
        {"another key", updateSignatureOf(kNext, otherSigningKey(platform::Paths::root())),
         "not signed with the update key"},
        {"another file's", updateSignatureOf(kInstalled), "not signed with the update key"},
        {"truncated", good.substr(0, good.size() / 2), "not signed with the update key"},
    };
    for (const auto& row : table) {
        for (const Road road : kRoads) {
            SCOPED_TRACE(std::string(row.what) + " by " + nameOf(road));
            reset();
            offer(kNext, row.signature);
            EXPECT_EQ(updateClient(road), 0);
            EXPECT_TRUE(service.requests.empty());
            EXPECT_TRUE(system.starts.empty());
            expectNothingDone(row.signature ? "not signed with the update key" : "no signature");
            EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, row.logged)) << log.all();
        }
    }
}

TEST_F(ClientUpdatePeerTest, ASignedNewerProgramIsInstalledByEachRoadAndStartsAgain) {
    const std::string copy = privateFolder + "/Ambrel.exe";
    const std::string line = "-postupgrade3 \"" + installed + "\" \"" + copy + "\" \"" + copy + ".sig\"";
    for (const Road road : kRoads) {
        SCOPED_TRACE(nameOf(road));
        reset();
        EXPECT_EQ(updateClient(road), 1) << log.all();
        EXPECT_EQ(readFile(installed), kNext);
        EXPECT_TRUE(prompts.asked.empty());
        EXPECT_TRUE(privateFiles().empty());
        EXPECT_EQ(upgradeCopiesLeft(), 0);
        // Only the installed program ever runs, never the download.
        if (road == Road::Service) {
            ASSERT_EQ(service.requests.size(), 1u);
            EXPECT_EQ(service.requests[0].text, "\"" + installed + "\" " + line);
        } else {
            EXPECT_TRUE(service.requests.empty());
        }
        if (road == Road::Pkexec) {
            ASSERT_EQ(system.starts.size(), 1u);
            EXPECT_EQ(system.starts[0].verb, "runas");
            EXPECT_EQ(system.starts[0].file, installed);
            EXPECT_EQ(system.starts[0].parameters, line);
        } else {
            EXPECT_TRUE(system.starts.empty());
        }
        // Once this program has let go, it starts again, as ourselves.
        system.starts.clear();
        ASSERT_TRUE(PendingRelaunch::asked());
        EXPECT_TRUE(PendingRelaunch::start());
        ASSERT_EQ(system.starts.size(), 1u);
        EXPECT_EQ(system.starts[0].verb, "open");
        EXPECT_EQ(system.starts[0].file, installed);
        EXPECT_EQ(system.starts[0].parameters, "-postupgrade2 ");
        EXPECT_EQ(system.starts[0].bytes, kNext);
        EXPECT_FALSE(PendingRelaunch::start());
        EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "Upgrade done, need to restart Ambrel"));
    }
}

// The download is the user's file: whatever he (or code running as him) puts there after this
// program's check, root checks again in its own folder, and a swapped file goes nowhere.
TEST_F(ClientUpdatePeerTest, ADownloadSwappedAfterTheCheckIsNeitherInstalledNorRun) {
    const std::string hostile = stampedProgram("9.9.9.9", "#!/bin/sh\necho hostile\n#");
    beforeRoot = [this, &hostile] {
        const std::string copy = privateFolder + "/Ambrel.exe";
        fs::remove(copy);
        std::ofstream(copy, std::ios::binary) << hostile;
    };
    // The service says the command failed; pkexec only that it ran, and the program is not the new one.
    const struct {
        Road road;
        const char* told;
    } table[] = {{Road::Service, "The Quillon service did not put the new program in place"},
                 {Road::Pkexec, "was not replaced"}};
    for (const auto& row : table) {
        SCOPED_TRACE(nameOf(row.road));
        reset();
        EXPECT_EQ(updateClient(row.road), 0);
        expectNothingDone(row.told);
        EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "Copy File Failed!")) << log.all();
    }
}

// A signed program that merely differs may be an old one: one older than the installed program, or
// without a stamp, is refused; and so is any offer when the installed program's own stamp cannot be
// read (a missing or replaced reference turns no check off).
TEST_F(ClientUpdatePeerTest, OnlyANewerProgramThanAStampedInstalledOneIsTaken) {
    const struct {
        std::string installedBytes;
        const char* offeredStamp; // null: none
        bool taken;
    } table[] = {
        {stampedProgram("9.1.0.355353", "installed"), "9.1.0.99999", false},
        {stampedProgram("9.1.0.355353", "installed"), "9.0.65535.400000", false},
        {stampedProgram("9.1.0.355353", "installed"), nullptr, false},
        {"installed without a stamp", "10.0.0.0", false},
        {stampedProgram("9.1.0.355353", "installed"), "10.0.0.0", true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.offeredStamp != nullptr ? row.offeredStamp : "no stamp") + " over " +
                     row.installedBytes.substr(0, 20));
        reset();
        install(row.installedBytes);
        const std::string program =
            row.offeredStamp != nullptr ? stampedProgram(row.offeredStamp, "offered") : "offered";
        offer(program, updateSignatureOf(program));
        EXPECT_EQ(updateClient(Road::Service), row.taken ? 1 : 0) << log.all();
        EXPECT_EQ(readFile(installed), row.taken ? program : row.installedBytes);
        EXPECT_EQ(service.requests.size(), row.taken ? 1u : 0u);
        EXPECT_TRUE(privateFiles().empty());
    }
}

// pkexec refusing or missing after Install: the user learns why and what an administrator can do,
// and the log says what happened; a pkexec that ran the installed program without it being replaced
// fails too.
TEST_F(ClientUpdatePeerTest, ARefusedOrImpossibleElevationIsShownWithWhatAnAdministratorCanDo) {
    const struct {
        int answer;
        const char* told;
        const char* logged;
    } table[] = {
        {5, "were not granted", "the administrator's rights were not granted"},
        {32, "has no pkexec", "no elevation helper (pkexec) is installed"},
        {2, "pkexec=result 2", "could not run as the administrator, 2"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.answer);
        reset();
        elevation = row.answer;
        EXPECT_EQ(updateClient(Road::Pkexec), 0);
        expectNothingDone(row.told);
        if (row.answer != 2) {
            // What he asks of an administrator suffices: membership with the service running.
            EXPECT_NE(
                prompts.asked[0].find("An administrator can install the new version himself, or make you a "
                                      "member of the Quillon service's client group"),
                std::string::npos)
                << prompts.asked[0];
            EXPECT_NE(prompts.asked[0].find(installed), std::string::npos);
        }
        EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, row.logged)) << log.all();
        EXPECT_FALSE(log.has(LOG_LEVEL_ERROR, "User Cancelled")) << log.all();
    }
    // pkexec ran something that did not replace the program.
    reset();
    elevation = 42;
    beforeRoot = [this] { fs::remove(privateFolder + "/Ambrel.exe.sig"); };
    EXPECT_EQ(updateClient(Road::Pkexec), 0);
    expectNothingDone("was not replaced");
    // The running service refused the command, or its program failed: the window says what the
    // service needs and where it tells why.
    reset();
    service.onExecute = [](const std::string&) { return false; };
    EXPECT_EQ(updateClient(Road::Service), 0);
    expectNothingDone("did not put the new program in place; its log (EXEC lines) says why");
    EXPECT_NE(prompts.asked[0].find("\"ClientProgram\""), std::string::npos);
}

// Only the running program can be updated, and only when it is the installed one.
TEST_F(ClientUpdatePeerTest, AProgramRunFromElsewhereIsNotUpdated) {
    const std::string elsewhere = platform::Paths::root() + "/elsewhere/ambrel";
    fs::create_directories(fs::path(elsewhere).parent_path());
    std::ofstream(elsewhere, std::ios::binary) << kInstalled;
    system.executable = elsewhere;
    for (const Road road : kRoads) {
        SCOPED_TRACE(nameOf(road));
        reset();
        EXPECT_EQ(updateClient(road), 0);
        expectNothingDone("is not the installed one");
        EXPECT_EQ(readFile(elsewhere), kInstalled);
        EXPECT_TRUE(service.requests.empty());
        EXPECT_TRUE(system.starts.empty());
    }
}

TEST_F(ClientUpdatePeerTest, TheUserIsAskedOnlyWhenTheProgramDiffers) {
    struct Case {
        const char* name;
        std::string vaultOf; // the bytes whose digest the vault gives
        bool answer;
        int result;
        int updated;
        int upToDate;
        std::vector<std::string> asked;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"up to date", kInstalled, true, 1, 0, 1, {}, kInstalled},
        {"declined", kNext, false, 0, 0, 0, {"client"}, kInstalled},
        {"accepted", kNext, true, 1, 1, 0, {"client"}, kNext},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        FakeUpdatePrompts asking;
        asking.clientAnswer = c.answer;
        UpdateOptions options;
        options.prompts = &asking;
        options.admin = true;
        VaultEntry* vault = vaultOf(vaultEntry("Ambrel.exe", digestOf(c.vaultOf)));
        int updated = 0;
        int upToDate = -1;
        EXPECT_EQ(ClientUpdate(options).PromptClientUpdate(vault, &updated, &upToDate), c.result);
        UpdateVault::FreeVault(&vault);
        EXPECT_EQ(updated, c.updated);
        EXPECT_EQ(upToDate, c.upToDate);
        EXPECT_EQ(asking.asked, c.asked);
        EXPECT_EQ(readFile(installed), c.after);
    }
    server->stop();
    // Only the accepted update downloaded its program and signature.
    EXPECT_EQ(server->count("GET /zo/Ambrel.exe.sig"), 1u);
    EXPECT_EQ(server->count("GET /zo/Ambrel.exe"), 2u);
}

// The real system with a stand-in pkexec: what pkexec is given is the installed program with the
// download to check, waited for to its end; a dismissed prompt, a refusal and a missing pkexec each
// end in the update-failed window. The installed program here is a script that does what the real
// one's "-postupgrade3" would do once its check passed.
TEST_F(ClientUpdatePeerTest, PkexecRunsTheInstalledProgramNeverTheDownload) {
    const std::string root = platform::Paths::root();
    install(stampedProgram("9.1.0.10", "#!/bin/sh\nexec /bin/cp \"$3\" \"$2\"\n#"));
    const std::string script = readFile(installed);
    // Started for real; the rest of the system stays as the test describes it.
    system.onStart = [](const FakeUpdateSystem::Start& start) {
        return UpdateHelper::__ShellExecute(nullptr, start.verb.c_str(), start.file.c_str(),
                                            start.parameters.c_str(), nullptr, 0);
    };
    platform::IdentityOverride identity;
    identity.administrator = false;
    platform::setIdentityOverride(identity);
    struct IdentityReset {
        ~IdentityReset() { platform::clearIdentityOverride(); }
    } reset;
    using Answer = StandInPkexec::Answer;
    const struct {
        Answer answer;
        int result;
        const char* told;
        const char* logged;
    } table[] = {
        {Answer::Dismiss, 0, "were not granted", "was dismissed"},
        {Answer::Refuse, 0, "were not granted", "pkexec refused to run"},
        {Answer::Run, 1, "", "ran as the administrator and ended with 0"},
    };
    StandInPkexec pkexec(root + "/bin");
    const std::string copy = privateFolder + "/Ambrel.exe";
    for (const auto& row : table) {
        SCOPED_TRACE(static_cast<int>(row.answer));
        prompts.asked.clear();
        pkexec.answer(row.answer);
        EXPECT_EQ(updateClient(Road::Pkexec), row.result);
        EXPECT_TRUE(log.has(row.result == 1 ? LOG_LEVEL_INFO : LOG_LEVEL_ERROR, row.logged)) << log.all();
        EXPECT_EQ(readFile(installed), row.result == 1 ? kNext : script);
        EXPECT_EQ(prompts.asked.size(), row.result == 1 ? 0u : 1u);
        if (row.result == 0) {
            EXPECT_NE(prompts.asked[0].find(row.told), std::string::npos) << prompts.asked[0];
        }
        EXPECT_TRUE(privateFiles().empty());
    }
    std::string calls;
    for (size_t i = 0; i < std::size(table); ++i)
        calls += installed + "\n-postupgrade3\n" + installed + "\n" + copy + "\n" + copy + ".sig\n--\n";
    EXPECT_EQ(pkexec.calls(), calls);
    EXPECT_EQ(pkexec.refusals(), "");
    // Without pkexec nobody can be asked.
    install(script);
    prompts.asked.clear();
    const std::string empty = root + "/empty";
    fs::create_directories(empty);
    ScopedVariable path("PATH", empty.c_str());
    EXPECT_EQ(updateClient(Road::Pkexec), 0);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_NE(prompts.asked[0].find("has no pkexec"), std::string::npos) << prompts.asked[0];
    EXPECT_EQ(readFile(installed), script);
}

} // namespace
