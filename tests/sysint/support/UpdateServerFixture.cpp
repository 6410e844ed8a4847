/*
 * Gives the update tests a local HTTPS server, vault text to parse and a private folder that
 * starts empty. The site with its certificates is shared by the whole suite, while each test
 * starts its own server from it and points the update settings there. A derived SetUp must call
 * this one first, since it sets server and privateFolder.
 */
#include "sysint/support/UpdateServerFixture.h"

#include "base/system/FileDigest.h"
#include "base/system/RegistryUtilities.h"
#include "platform/files/Paths.h"
#include "sysint/update/UpdateSettings.h"
#include "sysint/update/UpdateVault.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

HttpsTestSite* UpdateServerFixture::site = nullptr;

std::string UpdateServerFixture::digestOf(const std::string& bytes) {
    const std::string file = platform::Paths::root() + "/digest-input";
    // The stream is a temporary, so the file is closed and complete before the digest is read from
    // it.
    std::ofstream(file, std::ios::binary) << bytes;
    return computeFileMd5Base64(file.c_str(), false);
}

std::string UpdateServerFixture::vaultEntry(const std::string& name, const std::string& checksum) {
    return "<file name=\"" + name + "\" checksum=\"" + checksum + "\"/>\n";
}

VaultEntry* UpdateServerFixture::vaultOf(const std::string& text) {
    const std::string file = platform::Paths::root() + "/vault.xml";
    std::ofstream(file, std::ios::binary) << text;
    VaultEntry* vault = nullptr;
    // A failed read marks the test failed but does not stop it, so the result may be null; the
    // caller releases it with UpdateVault::FreeVault.
    EXPECT_EQ(UpdateVault::CreateVaultFromFile(file.c_str(), &vault), 1);
    return vault;
}

void UpdateServerFixture::SetUpTestSuite() {
    site = new HttpsTestSite(platform::Paths::root());
}

void UpdateServerFixture::TearDownTestSuite() {
    delete site;
    site = nullptr;
}

void UpdateServerFixture::SetUp() {
    // A proxy from the environment could divert requests meant for localhost.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    const std::string ca = site->certificates.caFile();
    // The size includes the terminating zero: a path of 10 characters is written as 11.
    ASSERT_EQ(writeRegistryString(platform::HKEY_CURRENT_USER, "Software\\Tarnhollow\\Ambrel", "ExtraCAFile",
                                  ca.c_str(), static_cast<int>(ca.size() + 1)),
              0);
    server = site->start("good");
    ASSERT_NE(server->port(), 0) << server->output();
    ASSERT_TRUE(UpdateSettings::setAutoUpdateServer("localhost", server->port()));
    privateFolder = platform::Paths::privateTempFolder();
    for (const auto& entry : fs::directory_iterator(privateFolder))
        fs::remove_all(entry.path());
}

std::vector<std::string> UpdateServerFixture::privateFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(privateFolder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
