// test-label: peer
// The service's install, start and upgrade against a real HTTPS update server: the installer and
// the new service program are used only when their digests equal the vault's and the update key's
// signature holds over them, and the user is asked before anything is done.
#include "sysint/update/QuillonUpdate.h"

#include "fixtures/fakes/FakeClock.h"
#include "fixtures/fakes/UpdateSigner.h"
#include "fixtures/fakes/UpdateStandIns.h"
#include "fixtures/peers/UpdateServerFixture.h"
#include "platform/files/Paths.h"
#include "sysint/update/UpdateVault.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The served files, the vault's digests, the signatures and the expected contents all come from
// these two strings. A test makes a mismatch by naming other bytes for the vault or serving
// another signature, and leaves the downloads themselves as they are.
constexpr const char* kInstaller = "an installer program";
constexpr const char* kNewService = "the next service";

class QuillonUpdatePeerTest : public UpdateServerFixture {
protected:
    void SetUp() override {
        UpdateServerFixture::SetUp();
        serve("/zo/AmbrelInstall.exe", kInstaller);
        serve("/zo/AmbrelInstall.exe.sig", updateSignatureOf(kInstaller));
        serve("/zo/Quillon.exe", kNewService);
        serve("/zo/Quillon.exe.sig", nextSignature);
        // A real file, because its digest is compared with the vault's. Its bytes differ from
        // kNewService, so with the default vault an installed service is out of date;
        // TheSameServiceOrNoEntry repeats the same text to get a matching digest.
        oldService = platform::Paths::root() + "/old-quillon";
        std::ofstream(oldService, std::ios::binary) << "the old service";
        options.prompts = &prompts;
        options.quillon = service.factory();
        // No real time passes: the wait is recorded and the fake clock moves on by the same
        // amount. Without that step, a wait that counts on the clock would keep finding time left.
        options.sleep = [this](uint32_t ms) {
            sleeps.push_back(ms);
            clock.advanceMilliseconds(ms);
        };
    }

    // The vault the server would give: the installer's and the new service's digests, unless
    // the test names others.
    VaultEntry* vault(const std::string& installer = kInstaller, const std::string& next = kNewService) {
        // Only the digests follow the arguments; the server keeps offering the files from SetUp.
        // So vault("another installer") makes the installer fail its checksum while the service's
        // entry stays right. The caller frees the list with UpdateVault::FreeVault.
        return vaultOf(vaultEntry("AmbrelInstall.exe", digestOf(installer)) +
                       vaultEntry("Quillon.exe", digestOf(next)));
    }

    std::string oldService;
    // Signed once and kept, so that the signature handed to the service can be compared with the
    // very one that was served.
    const std::string nextSignature = updateSignatureOf(kNewService);
    FakeClock clock;
    FakeUpdatePrompts prompts;
    UpdatingQuillon service;
    // Declared after prompts and service, which it refers to, and therefore destroyed before them.
    UpdateOptions options;
    std::vector<uint32_t> sleeps;
};

// Nothing marks the service as installed here, so the check takes the installer's way.
TEST_F(QuillonUpdatePeerTest, AMissingServiceIsInstalledByTheVerifiedInstaller) {
    struct Case {
        bool admin;
        const char* verb;
    };
    // The fixture lives through both passes, so its records are cleared each time, but the private
    // folder is not. The "runas" pass leaves its installer there, and the "open" pass must still
    // end with an empty folder.
    for (const Case& c : {Case{false, "runas"}, Case{true, "open"}}) {
        SCOPED_TRACE(c.verb);
        system.starts.clear();
        sleeps.clear();
        prompts.asked.clear();
        options.admin = c.admin;
        VaultEntry* list = vault();
        // The check reports 0 or 1 in upToDate, so a -1 left behind would show that it was not
        // written.
        int upToDate = -1, changed = 0;
        EXPECT_EQ(QuillonUpdate(options).HandleQuillonUpgrade(list, &upToDate, &changed), 1);
        UpdateVault::FreeVault(&list);
        EXPECT_EQ(prompts.asked, std::vector<std::string>{"install"});
        EXPECT_EQ(upToDate, 0);
        // This says that the installer was started, not that the service runs: it is 1 although
        // the wait below ends in a warning.
        EXPECT_EQ(changed, 1);
        ASSERT_EQ(system.starts.size(), 1u);
        EXPECT_EQ(system.starts[0].verb, c.verb);
        EXPECT_EQ(system.starts[0].file, privateFolder + "/AmbrelInstall.exe");
        EXPECT_EQ(system.starts[0].parameters, "--install-quillon");
        EXPECT_EQ(system.starts[0].bytes, kInstaller);
        // The service never came up: five seconds of waiting, then the warning.
        EXPECT_EQ(sleeps, std::vector<uint32_t>(5, 1000));
        EXPECT_TRUE(log.has(LOG_LEVEL_WARNING, "Failed to wait for Q/N to start"));
        // Started directly, the installer is not needed any more; an elevation helper opens it
        // after we returned.
        EXPECT_EQ(privateFiles().size(), c.admin ? 0u : 1u);
    }
}

TEST_F(QuillonUpdatePeerTest, AnInstallerThatDiffersIsDeletedAndNeverStarted) {
    // The served installer still carries its valid signature, so the digest alone must stop it.
    VaultEntry* list = vault("another installer");
    int upToDate = -1, changed = 0;
    // The result is 1 for a failed or declined update too; whether something was done is told by
    // changed.
    EXPECT_EQ(QuillonUpdate(options).HandleQuillonUpgrade(list, &upToDate, &changed), 1);
    UpdateVault::FreeVault(&list);
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(system.starts.empty());
    EXPECT_TRUE(privateFiles().empty());
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "Checksum Failed! Downloaded file is corrupt or misplaced"));
}

// Nothing the update server offers for the service runs, or is even handed to the service, before
// the update key's signature holds over it: the installer is not started and the new program not
// offered; both are deleted and the user is told.
TEST_F(QuillonUpdatePeerTest, AnUnsignedInstallerOrServiceProgramGoesNowhere) {
    const std::string other = otherSigningKey(platform::Paths::root());
    // The digests match in every row, so the signature is the only thing wrong. The "another
    // file's" row swaps two signatures made with the right key, which shows that a signature
    // counts only for the bytes it was made over.
    const struct {
        const char* what;
        std::optional<std::string> installer; // the signature files; none when nullopt
        std::optional<std::string> next;
    } table[] = {
        {"no signature", std::nullopt, std::nullopt},
        {"not a signature", std::string("not a signature"), std::string("not a signature")},
        {"another key", updateSignatureOf(kInstaller, other), updateSignatureOf(kNewService, other)},
        {"another file's", updateSignatureOf(kNewService), updateSignatureOf(kInstaller)},
        {"truncated", updateSignatureOf(kInstaller).substr(0, 20),
         updateSignatureOf(kNewService).substr(0, 20)},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        // The valid signatures from SetUp, or those of the row before, are still on the server. A
        // row without a signature must therefore withdraw them, or the old ones would be fetched.
        for (const auto& [path, signature] : {std::pair{"/zo/AmbrelInstall.exe.sig", row.installer},
                                              std::pair{"/zo/Quillon.exe.sig", row.next}}) {
            if (signature)
                serve(path, *signature);
            else
                withdraw(path);
        }
        for (const bool installed : {false, true}) {
            SCOPED_TRACE(installed ? "upgrade" : "install");
            system.starts.clear();
            service.requests.clear();
            prompts.asked.clear();
            // Installed and running are set together: a service that is installed but stopped
            // would first bring the "start" question, and the count of two prompts below would not
            // hold.
            system.installed = system.running = installed;
            system.location = oldService;
            VaultEntry* list = vault();
            int upToDate = -1, changed = 0;
            EXPECT_EQ(QuillonUpdate(options).HandleQuillonUpgrade(list, &upToDate, &changed), 1);
            UpdateVault::FreeVault(&list);
            EXPECT_EQ(changed, 0);
            EXPECT_TRUE(system.starts.empty());
            EXPECT_TRUE(service.requests.empty());
            EXPECT_TRUE(privateFiles().empty());
            ASSERT_EQ(prompts.asked.size(), 2u);
            // The first entry is the question, the second the failure message. Searching backwards
            // from position 0 can match only at the very beginning, so this tests the prefix.
            EXPECT_EQ(prompts.asked[1].rfind("failed: The update of ", 0), 0u) << prompts.asked[1];
            EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "is refused and deleted")) << log.all();
        }
    }
}

TEST_F(QuillonUpdatePeerTest, ADeclinedInstallDownloadsNothing) {
    prompts.installAnswer = false;
    VaultEntry* list = vault();
    int upToDate = -1, changed = 0;
    EXPECT_EQ(QuillonUpdate(options).HandleQuillonUpgrade(list, &upToDate, &changed), 1);
    UpdateVault::FreeVault(&list);
    EXPECT_TRUE(system.starts.empty());
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "User have cancelled the install of Quillon"));
    // Stopped before the count is read, so that no request can arrive after it.
    server->stop();
    EXPECT_EQ(server->count("GET /zo/AmbrelInstall.exe"), 0u);
}

TEST_F(QuillonUpdatePeerTest, ARunningServiceIsHandedTheVerifiedProgram) {
    system.installed = system.running = true;
    // The record holds the path in quotes while installedProgram is the bare path, so the check
    // has to take the quotes off before it can read the file.
    system.location = "\"" + oldService + "\"";
    service.installedProgram = oldService;
    VaultEntry* list = vault();
    int upToDate = -1, changed = 0;
    EXPECT_EQ(QuillonUpdate(options).HandleQuillonUpgrade(list, &upToDate, &changed), 1);
    UpdateVault::FreeVault(&list);
    EXPECT_EQ(prompts.asked, std::vector<std::string>{"upgrade"});
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_EQ(service.requests[0].kind, "updateservice");
    EXPECT_EQ(service.requests[0].timeoutMs, 0u);
    EXPECT_EQ(service.requests[0].text, privateFolder + "/Quillon.exe");
    EXPECT_EQ(service.requests[0].bytes, kNewService);
    // The signature goes with it, for the service to check; it is gone afterwards too.
    EXPECT_EQ(service.requests[0].signature, nextSignature);
    // One wait of ten seconds at most for the service to be ready again, asked of the service's
    // link and not made with options.sleep.
    EXPECT_EQ(service.readyWaits, std::vector<uint32_t>{10000});
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "Upgrade: Successfully upgraded Quillon"));
    EXPECT_TRUE(privateFiles().empty());
}

TEST_F(QuillonUpdatePeerTest, AnUpgradeThatFailsChangesNothing) {
    system.installed = system.running = true;
    system.location = oldService;
    service.installedProgram = oldService;
    struct Case {
        const char* name;
        std::string next; // the vault's digest is of these bytes
        bool connects;
        bool answers;
        bool ready;
        bool replaces;
        const char* logged;
        // The handovers expected: 0 when the upgrade stops before the request is sent, 1 when it
        // fails after that.
        size_t requests;
    };
    // The rows follow the order of the upgrade: digest, connection, answer, readiness, replaced
    // file. Each breaks one step and leaves the others working, so the logged line can be put down
    // to that step.
    const std::vector<Case> cases = {
        {"corrupt", "other bytes", true, true, true, true,
         "Upgrade: Checksum Failed! Downloaded file is corrupt or misplaced", 0},
        {"no link", kNewService, false, true, true, true, "Upgrade: Failed to connect to Quillon", 0},
        {"refused", kNewService, true, false, true, true, "Upgrade: Failed to communicate with Quillon", 1},
        {"never ready", kNewService, true, true, false, true, "Upgrade: Failed to upgrade Quillon", 1},
        // Ready again, but with the old program: its file could not be replaced.
        {"back unchanged", kNewService, true, true, true, false, "Upgrade: Failed to upgrade Quillon", 1},
    };
    // The old program is written once, in SetUp. A row that really replaced it would leave the
    // service current for the rows after it, and those would then send no request.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.requests.clear();
        service.connects = c.connects;
        service.answers = c.answers;
        service.ready = c.ready;
        service.replaces = c.replaces;
        VaultEntry* list = vault(kInstaller, c.next);
        int upToDate = -1, changed = 0;
        EXPECT_EQ(QuillonUpdate(options).HandleQuillonUpgrade(list, &upToDate, &changed), 1);
        UpdateVault::FreeVault(&list);
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(service.requests.size(), c.requests);
        // The checksum failure is logged as information, the others as errors. The std::string
        // makes this a comparison of text; two plain pointers would be compared by address.
        EXPECT_TRUE(log.has(c.name == std::string("corrupt") ? LOG_LEVEL_INFO : LOG_LEVEL_ERROR, c.logged))
            << log.all();
        EXPECT_TRUE(privateFiles().empty());
    }
}

// A service that differs and is stopped is first offered a start, and only then the upgrade;
// declining the start asks nothing more.
TEST_F(QuillonUpdatePeerTest, AStoppedServiceIsOfferedAStartFirst) {
    system.installed = true;
    // A quoted path with an argument behind it: the start below must use the path alone, without
    // the quotes and without "-extra".
    system.location = "\"" + oldService + "\" -extra";
    struct Case {
        bool start;
        std::vector<std::string> asked;
        size_t requests;
    };
    // The declined pass comes first, while the service is still as set above; installed and
    // running are not set again between the passes.
    for (const Case& c : {Case{false, {"start"}, 0}, Case{true, {"start", "upgrade"}, 1}}) {
        prompts.asked.clear();
        prompts.startAnswer = c.start;
        system.starts.clear();
        service.requests.clear();
        VaultEntry* list = vault();
        int upToDate = -1, changed = 0;
        EXPECT_EQ(QuillonUpdate(options).HandleQuillonUpgrade(list, &upToDate, &changed), 1);
        UpdateVault::FreeVault(&list);
        EXPECT_EQ(prompts.asked, c.asked);
        EXPECT_EQ(service.requests.size(), c.requests);
        ASSERT_EQ(system.starts.size(), c.start ? 1u : 0u);
        if (c.start) {
            EXPECT_EQ(system.starts[0].file, oldService);
            EXPECT_EQ(system.starts[0].parameters, "--service-start");
            EXPECT_EQ(system.starts[0].verb, "runas");
        }
    }
}

TEST_F(QuillonUpdatePeerTest, TheSameServiceOrNoEntry) {
    system.installed = system.running = true;
    system.location = oldService;
    VaultEntry* same = vaultOf(vaultEntry("Quillon.exe", digestOf("the old service")));
    // 7 is no value the check reports, so the 0 expected below proves that changed is written even
    // when nothing is done.
    int upToDate = -1, changed = 7;
    EXPECT_EQ(QuillonUpdate(options).HandleQuillonUpgrade(same, &upToDate, &changed), 1);
    UpdateVault::FreeVault(&same);
    EXPECT_EQ(upToDate, 1);
    EXPECT_EQ(changed, 0);
    // A vault with no entry for the service gives the result 0 instead of 1. The same upToDate is
    // passed again, still 1 from the first call, so the check must set it back to 0.
    VaultEntry* none = vaultOf(vaultEntry("Ambrel.exe", digestOf("x")));
    EXPECT_EQ(QuillonUpdate(options).HandleQuillonUpgrade(none, &upToDate, &changed), 0);
    UpdateVault::FreeVault(&none);
    EXPECT_EQ(upToDate, 0);
    // The prompts and starts were not cleared between the two calls, so these cover both.
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_TRUE(system.starts.empty());
}

} // namespace
