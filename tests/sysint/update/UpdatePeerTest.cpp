// test-label: peer
// The update check against a real HTTPS server (python3's http.server in TLS) standing for the
// update server, on a faked system, so that nothing is ever really started.
#include "sysint/update/UpdateCheck.h"

#include "fixtures/peers/UpdateServerFixture.h"
#include "platform/files/Paths.h"
#include "sysint/update/UpdateSettings.h"
#include "sysint/update/UpdateSteps.h"
#include "sysint/update/UpdateVault.h"
#include "sysint/update/VerifiedDownload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// Drives the update check from the server's answer to the start of a downloaded program. The
// fixture serves a vault and program files; the check posts the wanted paths, turns the answer
// into a list of entries and hands that list to the steps. RecordingSteps replaces those steps
// where only the order and the combined result matter, while the download tests fetch a file and
// compare it with its entry. Served content has to be in place before the call that requests it,
// and vaults a test obtains itself are released with FreeVault.
constexpr const char* kProgram = "new program bytes";

// Notes which step was called and whether the vault it received held that step's entry. The
// results are set before the check runs; as they stand, both steps succeed and find everything up
// to date. The calls pile up over several checks with the same object.
class RecordingSteps : public UpdateSteps {
public:
    int clientResult = 1;
    int clientUpdated = 0;
    int serviceResult = 1;
    int serviceChanged = 0;
    std::vector<std::string> calls;

    int PromptClientUpdate(VaultEntry* vault, int* updated, int* upToDate) override {
        calls.push_back(std::string("client ") +
                        (UpdateVault::FindVaultEntry(vault, "Ambrel.exe") ? "entry" : "none"));
        *updated = clientUpdated;
        *upToDate = clientUpdated ? 0 : 1;
        return clientResult;
    }
    // The out-parameters come in the opposite order to the client step: up to date first, then
    // changed.
    int HandleQuillonUpgrade(VaultEntry* vault, int* upToDate, int* changed) override {
        calls.push_back(std::string("service ") +
                        (UpdateVault::FindVaultEntry(vault, "Quillon.exe") ? "entry" : "none"));
        *upToDate = serviceChanged ? 0 : 1;
        *changed = serviceChanged;
        return serviceResult;
    }
};

class UpdatePeerTest : public UpdateServerFixture {
protected:
    // The base class must be set up first, because serve() relies on what it prepares.
    void SetUp() override {
        UpdateServerFixture::SetUp();
        serve("/zo/Ambrel.exe", kProgram);
    }

    // Sets the answer the server gives to a POST on /zo/client/version.
    void serveVault(const std::string& text) { serve("/zo/client/version.answer", text); }
};

TEST_F(UpdatePeerTest, TheVaultComesFromTheUpdateServer) {
    serveVault(vaultEntry("Quillon.exe", digestOf("service")) + vaultEntry("Ambrel.exe", digestOf(kProgram)));
    const char* paths[] = {"/zo/Quillon.exe", "/zo/AmbrelInstall.exe", "/zo/Ambrel.exe",
                           "/zo/x64/Ambrel.exe"};
    VaultEntry* vault = nullptr;
    ASSERT_EQ(UpdateVault::GetUpdateVault(paths, 4, &vault), 1) << log.all();
    ASSERT_NE(vault, nullptr);
    // The server sent Quillon.exe first; the list holds the elements in reverse.
    EXPECT_STREQ(vault->name, "Ambrel.exe");
    ASSERT_NE(vault->next, nullptr);
    EXPECT_STREQ(vault->next->name, "Quillon.exe");
    UpdateVault::FreeVault(&vault);
    // Each path becomes one "file" field, in the order of the array.
    EXPECT_TRUE(
        server->waitForOutput("POST /zo/client/version file=/zo/Quillon.exe&file=/zo/AmbrelInstall.exe&"
                              "file=/zo/Ambrel.exe&file=/zo/x64/Ambrel.exe"));
    EXPECT_TRUE(fs::is_empty(privateFolder)); // the answer's file is gone
}

TEST_F(UpdatePeerTest, ACheckHandsTheVaultToTheStepsAskedFor) {
    serveVault(vaultEntry("Quillon.exe", digestOf("service")) + vaultEntry("Ambrel.exe", digestOf(kProgram)));
    RecordingSteps steps;
    steps.clientUpdated = 1;
    // The -1 values are results no step reports, so the checks below show that both were really
    // written.
    int exitForUpdate = 0, clientUpToDate = -1, serviceUpToDate = -1;
    EXPECT_EQ(
        UpdateCheck::ClientSoftwareUpdate(1, 1, &exitForUpdate, steps, &clientUpToDate, &serviceUpToDate), 1);
    // The first two arguments ask for the client and the service step. With both set, the service
    // comes first, and each step finds its entry in the vault.
    EXPECT_EQ(steps.calls, (std::vector<std::string>{"service entry", "client entry"}));
    // Set because the client step reported an update, so the running program has to end.
    EXPECT_EQ(exitForUpdate, 1);
    EXPECT_EQ(clientUpToDate, 0);
    EXPECT_EQ(serviceUpToDate, 1);

    RecordingSteps declined;
    declined.clientResult = 0;
    exitForUpdate = 0;
    EXPECT_EQ(
        UpdateCheck::ClientSoftwareUpdate(1, 0, &exitForUpdate, declined, &clientUpToDate, &serviceUpToDate),
        0);
    // With the second argument 0 the service step is not called at all, and the client step's 0
    // becomes the result of the check.
    EXPECT_EQ(declined.calls, std::vector<std::string>{"client entry"});
    EXPECT_EQ(exitForUpdate, 0);

    // A failed service step fails the check, unless the program was replaced: that one must make way
    // for the new one.
    RecordingSteps failedService;
    failedService.serviceResult = 0;
    EXPECT_EQ(UpdateCheck::ClientSoftwareUpdate(1, 1, &exitForUpdate, failedService, &clientUpToDate,
                                                &serviceUpToDate),
              0);
    failedService.clientUpdated = 1;
    EXPECT_EQ(UpdateCheck::ClientSoftwareUpdate(1, 1, &exitForUpdate, failedService, &clientUpToDate,
                                                &serviceUpToDate),
              1);
    // With neither step asked for, the check reports 0.
    EXPECT_EQ(
        UpdateCheck::ClientSoftwareUpdate(0, 0, &exitForUpdate, steps, &clientUpToDate, &serviceUpToDate), 0);
}

TEST_F(UpdatePeerTest, NoVaultNoSteps) {
    // An empty answer arrives without a transport error but holds no entries, and that counts as
    // having no vault.
    serveVault("");
    RecordingSteps steps;
    int exitForUpdate = 0, clientUpToDate = 0, serviceUpToDate = 0;
    EXPECT_EQ(
        UpdateCheck::ClientSoftwareUpdate(1, 1, &exitForUpdate, steps, &clientUpToDate, &serviceUpToDate), 0);
    EXPECT_TRUE(steps.calls.empty());
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "Failed to obtain file checksums from server localhost:" +
                                            std::to_string(server->port())));
    // The second way to get no vault: nobody answers the request. The steps must stay uncalled
    // here too.
    server->stop();
    EXPECT_EQ(
        UpdateCheck::ClientSoftwareUpdate(1, 1, &exitForUpdate, steps, &clientUpToDate, &serviceUpToDate), 0);
    EXPECT_TRUE(steps.calls.empty());
}

// A downloaded update file is started only after it matched a usable vault entry, and it is the
// very file that was checked; otherwise it is deleted and nothing starts.
struct DownloadCase {
    // Names the test, and the value "noEntry" also selects a vault without an entry for the
    // program.
    const char* name;
    const char* checksum; // "program": the served file's digest; "other": another digest; else as it is
    bool started;
};

class VerifiedDownloadTest : public UpdatePeerTest, public testing::WithParamInterface<DownloadCase> {};

TEST_P(VerifiedDownloadTest, StartsOnlyTheVerifiedFile) {
    const std::string checksum = std::string(GetParam().checksum) == "program" ? digestOf(kProgram)
                                 : std::string(GetParam().checksum) == "other" ? digestOf("other bytes")
                                                                               : GetParam().checksum;
    // The noEntry vault carries the right digest under another file's name, so only the missing
    // name can make that case fail.
    const std::string vaultText = std::string(GetParam().name) == "noEntry"
                                      ? vaultEntry("Quillon.exe", digestOf(kProgram))
                                      : vaultEntry("Ambrel.exe", checksum);
    VaultEntry* vault = vaultOf(vaultText);
    {
        // The inner block ends the download object's life before the folder is checked. While it
        // lives, a verified file stays on disk, as the existence check shows; afterwards the
        // folder must be empty.
        VerifiedDownload download;
        const VerifiedDownload::Messages messages{"no context", "no download", "no entry", "no rename",
                                                  "bad checksum"};
        const int fetched = download.fetch(vault, "/zo/Ambrel.exe", "Ambrel.exe", "Ambrel.exe", messages);
        EXPECT_EQ(fetched, GetParam().started ? 1 : 0) << log.all();
        EXPECT_EQ(fs::exists(privateFolder + "/Ambrel.exe"), GetParam().started);
        // Called even after a failed fetch, since start() itself must refuse when there is no
        // verified file. Results above 32 mean started.
        const int result = download.start("open", "-postupgrade \"/old/Ambrel\"", 0);
        EXPECT_EQ(result > 32, GetParam().started);
    }
    UpdateVault::FreeVault(&vault);
    // Asks the faked system as well, so a start that happened in spite of an error result would be
    // noticed.
    ASSERT_EQ(system.starts.size(), GetParam().started ? 1u : 0u);
    if (GetParam().started) {
        // The started file has the served content, so what was checked is also what ran.
        EXPECT_EQ(system.starts[0].bytes, kProgram);
        EXPECT_EQ(system.starts[0].verb, "open");
        EXPECT_EQ(system.starts[0].parameters, "-postupgrade \"/old/Ambrel\"");
    }
    EXPECT_TRUE(fs::is_empty(privateFolder));
}

// The shortDigest text has 20 Base64 characters without padding, which is 15 bytes, one too few
// for an MD5 digest; noDigest has an empty checksum. Both fail like a wrong digest.
INSTANTIATE_TEST_SUITE_P(Downloads, VerifiedDownloadTest,
                         testing::Values(DownloadCase{"matching", "program", true},
                                         DownloadCase{"otherDigest", "other", false},
                                         DownloadCase{"noEntry", "program", false},
                                         DownloadCase{"shortDigest", "AAECAwQFBgcICQoLDA0O", false},
                                         DownloadCase{"noDigest", "", false}),
                         [](const testing::TestParamInfo<DownloadCase>& info) {
                             // GoogleTest appends this to the test's name, so the names must be
                             // unique and free of blanks and punctuation.
                             return std::string(info.param.name);
                         });

} // namespace
