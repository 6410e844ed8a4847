// test-label: root
// The service's upgrade: the running service executes its installed program with
// "--service-upgrade", a new program and its signature for a client, and the installed program
// checks the signature on a copy of its own and puts that copy in place, starting the service
// again. Refused when the running service did not start it, the signature is not the build's
// update key's over those bytes, or nothing would change; a file that cannot be put in place leaves
// the old program running.
#include "fixtures/fakes/UpdateSigner.h"
#include "fixtures/process/RunQuietly.h"
#include "fixtures/servers/SyslogSocket.h"
#include "platform/files/Paths.h"
#include "platform/process/Process.h"
#include "platform/services/ServiceProcess.h"
#include "platform/services/Services.h"
#include "quillon/core/Quillon.h"
#include "quillon/program/QuillonOptions.h"
#include "quillon/program/ServiceUpgrade.h"
#include "quillon/protocol/HelperMessageTypes.h"
#include "quillon/protocol/QRTPMessage.h"
#include "quillon/support/AllowedCommands.h"
#include "quillon/support/InstalledQuillon.h"
#include "quillon/support/QuillonTestClient.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ServiceUpgradeRoot : public InstalledQuillonTest {
protected:
    void SetUp() override {
        InstalledQuillonTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        installAndStart(before);
    }

    // Has the running service execute the installed program with "--service-upgrade", the program
    // and the signature, as a client asks for it, without waiting for its end. The administrator
    // lists the installed program with any two files.
    void upgradeThroughService(const std::string& program, const std::string& signature) {
        allowCommands({installed + " --service-upgrade * *"});
        // As the client library words it.
        const std::string command =
            "\"" + installed + "\" --service-upgrade \"" + program + "\" \"" + signature + "\"";
        QuillonTestClient client(11325);
        ASSERT_TRUE(client.isConnected());
        ASSERT_EQ(client.authenticate().size(), 20u);
        QRTPMessage request(HELPER_MSG_EXECUTE);
        request.writeInt32(1).writeInt32(0).writeString(command.c_str());
        ASSERT_TRUE(client.send(std::vector<uint8_t>(request.data(), request.data() + request.length())));
    }

    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(installed).parent_path())) {
            if (entry.path().filename() != "quillon")
                names.push_back(entry.path().filename().string());
        }
        return names;
    }

    platform::ServiceStatus before;
};

TEST_F(ServiceUpgradeRoot, TheNewProgramServesFromTheSamePathAfterAnUpgradeThroughTheService) {
    const std::string next = programCopy("download", true);
    ASSERT_NE(md5Of(next), md5Of(installed));
    ASSERT_EQ(challengeDigest(), md5Of(installed));
    upgradeThroughService(next, signatureOf(next));
    ASSERT_EQ(watch->waitForAny({"Successfully updated service", "Unable to update service"}),
              "Successfully updated service")
        << watch->text();
    ASSERT_TRUE(watch->waitFor("SERVICE STARTED", 2)) << watch->text();

    expectNewProcessServing(md5Of(next), before);
    EXPECT_EQ(fs::status(installed).permissions(), fs::perms(0755));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // The copy the service checked is gone too.
    EXPECT_EQ(upgradeCopiesLeft(), 0) << watch->text();
    EXPECT_NE(watch->text().find("UPGRADE: FOUND SERVICE INSTALLED: " + installed), std::string::npos);
}

TEST_F(ServiceUpgradeRoot, TheInstalledDigestReplacesNothing) {
    const std::string same = programCopy("same", false);
    upgradeThroughService(same, signatureOf(same));
    ASSERT_EQ(watch->waitForAny({"Successfully updated service", "Unable to update service"}),
              "Unable to update service")
        << watch->text();
    EXPECT_NE(watch->text().find("UPGRADE: QUILLON IS UP TO DATE AND RUNNING"), std::string::npos);
    EXPECT_EQ(serviceStatus().processId, before.processId);
}

// A member lists his own program for the installed one's upgrade: without a signature of the
// build's key over those very bytes, nothing changes.
TEST_F(ServiceUpgradeRoot, AMembersOwnProgramIsNotInstalledWithoutTheUpdateKeysSignature) {
    const std::string own = programCopy("member", true);
    const std::string other = programCopy("other-key", true);
    ASSERT_TRUE(runQuietly(
        {"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", root + "/other-key.pem"}));
    std::ofstream(root + "/garbage.sig") << "not a signature";
    const std::string ofInstalled = signatureOf(installed);
    const struct {
        const char* what;
        std::string signature;
    } cases[] = {
        {"no signature file", root + "/none.sig"},
        {"not a signature", root + "/garbage.sig"},
        {"the signature of other bytes", ofInstalled},
        {"signed with another key", signatureOf(other, root + "/other-key.pem")},
    };
    const std::string old = md5Of(installed);
    size_t refused = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        upgradeThroughService(own, c.signature);
        ASSERT_TRUE(watch->waitFor("Unable to update service", ++refused)) << watch->text();
        EXPECT_EQ(watch->count("Successfully updated service"), 0u);
        EXPECT_EQ(serviceStatus().processId, before.processId);
        EXPECT_EQ(md5Of(installed), old);
        EXPECT_EQ(upgradeCopiesLeft(), 0);
    }
}

TEST_F(ServiceUpgradeRoot, AProgramTheServiceDidNotStartIsRefused) {
    const std::string next = programCopy("download", true);
    const std::string old = md5Of(installed);
    std::string output;
    EXPECT_EQ(run({next, "--service-upgrade", next}, &output), 1);
    EXPECT_NE(watch->text().find("UPGRADE: INVALID EXECUTABLE"), std::string::npos) << watch->text();
    EXPECT_NE(watch->text().find("Unable to update service"), std::string::npos);
    EXPECT_EQ(serviceStatus().processId, before.processId);
    EXPECT_EQ(md5Of(installed), old);
}

// In this process: the pauses between attempts are counted, not waited, and the service is taken
// for the parent.
int servicePid = 0;
std::vector<int> pauses;
void countPause(int milliseconds) {
    pauses.push_back(milliseconds);
}
int serviceAsParent() {
    return servicePid;
}

// A process of the program, held (traced) right after its exec; -1 when it could not be made.
pid_t stoppedAtExec(const std::string& program) {
    const pid_t child = fork();
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execl(program.c_str(), program.c_str(), "--help", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFSTOPPED(status))
        return -1;
    return child;
}

class ServiceUpgradeInProcessRoot : public ServiceUpgradeRoot {
protected:
    void SetUp() override {
        ServiceUpgradeRoot::SetUp();
        servicePid = before.processId;
        pauses.clear();
        service_upgrade_set_pause(countPause);
        service_upgrade_set_parent(serviceAsParent);
    }
    void TearDown() override {
        service_upgrade_set_pause(nullptr);
        service_upgrade_set_parent(nullptr);
        ServiceUpgradeRoot::TearDown();
    }
    bool upgrade(const std::string& file) {
        const std::string signature = file.empty() || !fs::exists(file) ? std::string() : signatureOf(file);
        const char* const argv[] = {"quillon", "--service-upgrade", file.c_str(), signature.c_str(), nullptr};
        return quillon_option(QuillonCommand::Upgrade, file.empty() ? 2 : 4, argv);
    }
};

TEST_F(ServiceUpgradeInProcessRoot, ACopyThatFailsSevenTimesStartsTheOldServiceAgainAndTheOptionFails) {
    const std::string next = programCopy("download", true);
    const std::string old = md5Of(installed);
    // The installed program's folder read-only: no new file can be made there.
    const std::string folder = fs::path(installed).parent_path().string();
    ASSERT_EQ(mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);

    EXPECT_FALSE(upgrade(next));
    EXPECT_EQ(log->count("UPGRADE: FAILED TO OVERWRITE QUILLON, ("), 7u);
    EXPECT_TRUE(log->contains("UPGRADE: FAILED TO OVERWRITE QUILLON, TRIED TIMES: 6"));
    for (int retry = 1; retry <= 6; ++retry)
        EXPECT_EQ(log->count("UPGRADE: RETRY:" + std::to_string(retry)), 1u) << retry;
    EXPECT_EQ(pauses, std::vector<int>(6, 1000));
    EXPECT_TRUE(log->contains("UPGRADE: FAILED TO UPGRADE SERVICE"));
    EXPECT_TRUE(log->contains("Unable to update service"));
    EXPECT_FALSE(log->contains("Successfully updated service"));

    // The old program serves again.
    ASSERT_TRUE(watch->waitFor("SERVICE STARTED", 2)) << watch->text();
    expectNewProcessServing(old, before);
    umount(folder.c_str());
}

TEST_F(ServiceUpgradeInProcessRoot, ASuccessfulUpgradeReportsServiceUpdated) {
    SyslogSocket events;
    ASSERT_TRUE(events.isBound());
    helper_eventlog_init();
    const std::string next = programCopy("download", true);
    EXPECT_TRUE(upgrade(next));
    helper_eventlog_fini();
    const std::string event = events.receive();
    EXPECT_NE(event.find("AmbrelQuillon[" + std::to_string(getpid()) + "]: [6] Service Updated"),
              std::string::npos)
        << event;
    EXPECT_TRUE(log->contains("Successfully updated service"));
    EXPECT_EQ(pauses, std::vector<int>{});
    ASSERT_TRUE(watch->waitFor("SERVICE STARTED", 2)) << watch->text();
    EXPECT_EQ(challengeDigest(), md5Of(next));
}

TEST_F(ServiceUpgradeInProcessRoot, RefusalsLeaveTheServiceAsItWas) {
    const std::string next = programCopy("download", true);
    struct Refusal {
        const char* name;
        std::string file;
        void (*prepare)();
        const char* logged;
    };
    const Refusal refusals[] = {
        {"no file", "", [] {}, "Must specify the file to upgrade from"},
        {"missing file", root + "/nowhere/quillon", [] {}, "UPGRADE: SOURCE FILE DOES NOT EXIST ("},
        {"another parent", next, [] { servicePid = getpid(); }, "UPGRADE: INVALID EXECUTABLE"},
        {"not running", next,
         [] {
             platform::Services services;
             services.stop(QUILLON_SERVICE_NAME, 30000, nullptr);
         },
         "UPGRADE: SERVICE NOT RUNNING"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        refusal.prepare();
        EXPECT_FALSE(upgrade(refusal.file));
        EXPECT_TRUE(log->contains(refusal.logged));
    }
    EXPECT_EQ(log->count("UPGRADE: FAILED TO OVERWRITE"), 0u);
    EXPECT_NE(md5Of(installed), md5Of(next));
}

// The parent runs the installed program itself, yet it is not the service's own process.
TEST_F(ServiceUpgradeInProcessRoot, AParentRunningTheInstalledProgramButNotTheServiceIsRefused) {
    const std::string next = programCopy("download", true);
    const pid_t copy = stoppedAtExec(installed);
    ASSERT_GT(copy, 0);
    ASSERT_EQ(platform::executablePath(copy), fs::canonical(installed).string());
    servicePid = copy;
    EXPECT_FALSE(upgrade(next));
    kill(copy, SIGKILL);
    waitpid(copy, nullptr, 0);
    EXPECT_TRUE(log->contains("UPGRADE: INVALID EXECUTABLE"));
    EXPECT_NE(md5Of(installed), md5Of(next));
    EXPECT_EQ(serviceStatus().processId, before.processId);
}

} // namespace
