// test-label: root
// The client program's own upgrade through the service, end to end: the downloaded copy of a user
// without rights has the running quillon (installed through the services module, on 11325 in the
// test's own network namespace) run the installed ambrel with "-postupgrade3", the old path, the
// new program and its signature, as the administrator listed it. Whatever program a member names,
// root never runs it, and the installed program takes it only from a root-only copy carrying the
// build's update signature over its very bytes.
#include "sysint/update/ClientUpdate.h"

#include "fixtures/fakes/FakeUpdateSystem.h"
#include "fixtures/fakes/UpdateSigner.h"
#include "fixtures/peers/ProxyProcess.h"
#include "platform/files/FileVersion.h"
#include "platform/files/Paths.h"
#include "platform/process/Process.h"
#include "quillon/support/AllowedCommands.h"
#include "quillon/support/InstalledQuillon.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace clientupgradethroughservice {

namespace fs = std::filesystem;

constexpr uid_t kMember = 65534;

using proxytest::readFile;

class ClientUpgradeThroughServiceRoot : public InstalledQuillonTest {
protected:
    void SetUp() override {
        InstalledQuillonTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        platform::ServiceStatus before;
        installAndStart(before);
        if (HasFatalFailure())
            return;
        // The real program, installed as root's.
        ambrel = platform::Paths::installedProgram();
        fs::create_directories(fs::path(ambrel).parent_path());
        const fs::path built =
            fs::path(platform::executablePath(platform::currentProcessId())).parent_path().parent_path() /
            "src" / "app" / "ambrel";
        fs::copy_file(built, ambrel, fs::copy_options::overwrite_existing);
        ASSERT_EQ(chmod(ambrel.c_str(), 0755), 0);
        original = readFile(ambrel);
        allowCommands({ambrel + " -postupgrade3 " + ambrel + " * *"});

        // The member's own files: a program that leaves a mark wherever it runs, of the installed
        // program's version (an older one would be refused for its version alone).
        memberFolder = root + "/member";
        marker = root + "/ran-as-root";
        fs::create_directories(memberFolder);
        own = memberFolder + "/Ambrel.exe";
        platform::VersionStamp version{};
        ASSERT_TRUE(platform::readVersionStamp(ambrel, version));
        std::ofstream(own, std::ios::binary) << "#!/bin/sh\n/usr/bin/touch " << marker << "\nexit 0\n"
                                             << stampedProgram(platform::versionText(version), "#");
        ASSERT_EQ(chmod(own.c_str(), 0755), 0);
        for (const std::string& path : {memberFolder, own})
            ASSERT_EQ(chown(path.c_str(), kMember, kMember), 0);
        system.executable = own;
        system.installed = system.running = true;
    }

    // The downloaded copy's side, with the member's signature file (absent when empty); what the
    // copy then started.
    std::string upgradeWith(const std::string& signatureBytes) {
        const std::string signature = own + ".sig";
        fs::remove(signature);
        if (!signatureBytes.empty()) {
            std::ofstream(signature, std::ios::binary) << signatureBytes;
            EXPECT_EQ(chown(signature.c_str(), kMember, kMember), 0);
        }
        system.starts.clear();
        UpdateOptions options; // the real link to the service
        ClientUpdate(options).PostUpgrade(ambrel.c_str());
        return system.starts.empty() ? "" : system.starts.back().parameters;
    }

    FakeUpdateSystem system;
    std::string ambrel;
    std::string original;
    std::string memberFolder;
    std::string own;
    std::string marker;
};

TEST_F(ClientUpgradeThroughServiceRoot, AMembersOwnProgramIsRefusedWithoutTheUpdateKeysSignature) {
    const std::string bytes = readFile(own);
    const struct {
        const char* what;
        std::string signature;
    } cases[] = {
        {"no signature file", ""},
        {"not a signature", "not a signature"},
        {"the signature of other bytes", updateSignatureOf(original)},
        {"signed with another key", updateSignatureOf(bytes, otherSigningKey(root))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(upgradeWith(c.signature), " -noupdatecheck");
        EXPECT_EQ(readFile(ambrel), original);
        EXPECT_EQ(upgradeCopiesLeft(), 0);
    }
    EXPECT_TRUE(watch->text().find("EXEC:   \"\"" + ambrel + "\" -postupgrade3 \"" + ambrel + "\" \"" + own +
                                   "\" \"" + own + ".sig\"") != std::string::npos)
        << watch->text();
    EXPECT_FALSE(fs::exists(marker)) << "root ran the member's program";
}

TEST_F(ClientUpgradeThroughServiceRoot, ASignedProgramTakesTheInstalledOnesPlaceAndIsNotRun) {
    EXPECT_EQ(upgradeWith(updateSignatureOf(readFile(own))), "-postupgrade2 ");
    EXPECT_EQ(readFile(ambrel), readFile(own));
    struct stat info {};
    ASSERT_EQ(stat(ambrel.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(upgradeCopiesLeft(), 0);
    EXPECT_FALSE(fs::exists(marker)) << "root ran the member's program";
}

} // namespace clientupgradethroughservice
