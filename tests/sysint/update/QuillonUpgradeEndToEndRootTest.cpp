// test-label: root
// The service's upgrade end to end: the program fetches the new service program from a real HTTPS
// update server, checks it against the vault and hands it to the running quillon, installed
// through the services module and serving on 11325 in the test's own network namespace. The
// service runs its installed program with "--service-upgrade", the new program and its signature,
// and the new program takes the installed one's place.
#include "sysint/update/QuillonUpdate.h"

#include "fixtures/fakes/UpdateStandIns.h"
#include "fixtures/peers/HttpsTestSite.h"
#include "fixtures/peers/UpdateServerFixture.h"
#include "platform/files/Paths.h"
#include "quillon/support/AllowedCommands.h"
#include "quillon/support/InstalledQuillon.h"
#include "sysint/update/UpdateSettings.h"
#include "sysint/update/UpdateVault.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Named: test files of one program share a translation unit.
namespace quillonupgradeendtoend {

namespace fs = std::filesystem;

std::string contentsOf(const std::string& path) {
    std::ostringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    return bytes.str();
}

class QuillonUpgradeEndToEndRoot : public InstalledQuillonTest {
protected:
    void SetUp() override {
        InstalledQuillonTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        installAndStart(before);
        if (HasFatalFailure())
            return;
        next = programCopy("build", true);
        ASSERT_NE(md5Of(next), md5Of(installed));

        // Started here, so that the server is in the test's namespace.
        site = std::make_unique<HttpsTestSite>(root);
        site->put("/zo/Quillon.exe", contentsOf(next));
        site->put("/zo/Quillon.exe.sig", contentsOf(signatureOf(next)));
        ASSERT_TRUE(site->trustForAccessPointRequests());
        server = site->start("good");
        ASSERT_NE(server->port(), 0) << server->output();
        ASSERT_TRUE(UpdateSettings::setAutoUpdateServer("localhost", server->port()));

        privateFolder = platform::Paths::privateTempFolder();
        const std::string downloaded = privateFolder + "/Quillon.exe";
        // The administrator lets the service run the installed program's upgrade from the
        // downloaded program and its signature, and only that.
        allowCommands({installed + " --service-upgrade " + downloaded + " " + downloaded + ".sig"});
    }

    // The vault the update server would give, with this digest for the service program.
    static VaultEntry* vaultWith(const std::string& entryName, const std::string& bytes) {
        return UpdateServerFixture::vaultOf(
            UpdateServerFixture::vaultEntry(entryName, UpdateServerFixture::digestOf(bytes)));
    }

    int upgrade(VaultEntry* vault) {
        UpdateOptions options; // the real link to the service and real waits
        const int result = QuillonUpdate(options).QuillonUpgrade(vault);
        UpdateVault::FreeVault(&vault);
        return result;
    }

    platform::ServiceStatus before;
    std::string next;
    std::unique_ptr<HttpsTestSite> site;
    std::unique_ptr<HttpsTestServer> server;
    std::string privateFolder;
};

TEST_F(QuillonUpgradeEndToEndRoot, TheRunningServiceReplacesItselfWithTheVerifiedProgram) {
    ASSERT_EQ(challengeDigest(), md5Of(installed));
    ASSERT_EQ(upgrade(vaultWith("Quillon.exe", contentsOf(next))), 1) << watch->text();
    EXPECT_TRUE(log->contains("Upgrade: Successfully upgraded Quillon"));

    expectNewProcessServing(md5Of(next), before);
    EXPECT_TRUE(watch->waitFor("Successfully updated service")) << watch->text();
    EXPECT_NE(watch->text().find("EXEC:   \"\"" + installed + "\" --service-upgrade \"" + privateFolder +
                                 "/Quillon.exe\" \"" + privateFolder + "/Quillon.exe.sig\""),
              std::string::npos)
        << watch->text();
    // The downloaded file is gone once the service took it.
    EXPECT_TRUE(fs::is_empty(privateFolder));
}

TEST_F(QuillonUpgradeEndToEndRoot, AProgramThatIsNotTheVaultsNeverReachesTheService) {
    struct Case {
        const char* name;
        const char* entry;
        std::string bytes; // the vault's digest is of these
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"wrong digest", "Quillon.exe", "another build",
         "Upgrade: Checksum Failed! Downloaded file is corrupt"},
        {"no entry", "Ambrel.exe", contentsOf(next), "Upgrade: Could not verify checksum of Quillon"},
    };
    const std::string old = md5Of(installed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(upgrade(vaultWith(c.entry, c.bytes)), 0);
        EXPECT_TRUE(log->contains(c.logged));
        EXPECT_TRUE(fs::is_empty(privateFolder));
    }
    // Both were fetched: what kept them from the service was the check.
    server->stop();
    EXPECT_EQ(server->count("GET /zo/Quillon.exe"), cases.size());
    // The service was asked nothing and runs the old program still.
    EXPECT_EQ(watch->count("EXEC:   "), 0u) << watch->text();
    EXPECT_FALSE(log->contains("QN Update Service Request"));
    const platform::ServiceStatus after = serviceStatus();
    EXPECT_EQ(after.state, platform::ServiceState::Running);
    EXPECT_EQ(after.processId, before.processId);
    EXPECT_EQ(md5Of(installed), old);
    EXPECT_EQ(challengeDigest(), old);
}

// The installed program's folder made read-only for the test's duration: no new file can be put
// there, so the service's program cannot be replaced.
class QuillonUpgradeBlockedRoot : public QuillonUpgradeEndToEndRoot {
protected:
    void SetUp() override {
        QuillonUpgradeEndToEndRoot::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        folder = fs::path(installed).parent_path().string();
        ASSERT_EQ(mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0);
        mounted = true;
        ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    }
    void TearDown() override {
        if (mounted)
            umount(folder.c_str());
        QuillonUpgradeEndToEndRoot::TearDown();
    }

    std::string folder;
    bool mounted = false;
};

// The upgrade process starts the service again with its old program: ready again, but no upgrade.
TEST_F(QuillonUpgradeBlockedRoot, AServiceBackWithItsOldProgramIsAFailedUpgrade) {
    const std::string old = md5Of(installed);
    EXPECT_EQ(upgrade(vaultWith("Quillon.exe", contentsOf(next))), 0);
    EXPECT_TRUE(log->contains("Upgrade: Failed to upgrade Quillon"));
    EXPECT_FALSE(log->contains("Upgrade: Successfully upgraded Quillon"));
    ASSERT_TRUE(watch->waitFor("Unable to update service")) << watch->text();
    EXPECT_NE(watch->text().find("UPGRADE: FAILED TO OVERWRITE QUILLON, TRIED TIMES: 6"), std::string::npos);
    ASSERT_TRUE(watch->waitFor("SERVICE STARTED", 2)) << watch->text();
    expectNewProcessServing(old, before);
}

// The update check on the real system reads the service's record, whose program path is quoted:
// a service equal to the vault is current, one that differs is upgraded once and is current then.
TEST_F(QuillonUpgradeEndToEndRoot, TheCheckUpgradesADifferentServiceOnceAndLeavesACurrentOneAlone) {
    struct Step {
        const char* name;
        std::string bytes; // the vault's digest is of these
        int upToDate;
        int changed;
        std::vector<std::string> asked;
    };
    const std::vector<Step> steps = {
        {"current", contentsOf(installed), 1, 0, {}},
        {"different", contentsOf(next), 0, 1, {"upgrade"}},
        {"current after the upgrade", contentsOf(next), 1, 0, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        FakeUpdatePrompts prompts;
        UpdateOptions options;
        options.prompts = &prompts;
        options.admin = true;
        VaultEntry* vault = vaultWith("Quillon.exe", step.bytes);
        int upToDate = -1;
        int changed = 0;
        EXPECT_EQ(QuillonUpdate(options).HandleQuillonUpgrade(vault, &upToDate, &changed), 1);
        UpdateVault::FreeVault(&vault);
        EXPECT_EQ(upToDate, step.upToDate);
        EXPECT_EQ(changed, step.changed);
        EXPECT_EQ(prompts.asked, step.asked);
    }
    EXPECT_EQ(challengeDigest(), md5Of(next));
    ASSERT_TRUE(watch->waitFor("Successfully updated service")) << watch->text();
    EXPECT_EQ(watch->count("EXEC:   "), 1u) << watch->text();
}

} // namespace quillonupgradeendtoend
