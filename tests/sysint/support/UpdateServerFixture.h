#pragma once

// A test against a real HTTPS update server (python3's http.server in TLS, trusted through the
// extra CA file) on a faked system, so that nothing the update code starts is really started. The
// private temporary folder starts empty.
#include "fixtures/fakes/FakeUpdateSystem.h"
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/peers/HttpsTestSite.h"
#include "sysint/update/VaultEntry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class UpdateServerFixture : public testing::Test {
public:
    // Base64 of the MD5 digest of bytes.
    static std::string digestOf(const std::string& bytes);
    // One element of the update server's vault answer.
    static std::string vaultEntry(const std::string& name, const std::string& checksum);
    // The vault read from text, as the update check would read the server's answer.
    static VaultEntry* vaultOf(const std::string& text);

protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // Serves bytes at path ("/zo/Ambrel.exe").
    void serve(const std::string& path, const std::string& bytes) { site->put(path, bytes); }
    // The names in the private temporary folder, sorted.
    std::vector<std::string> privateFiles() const;

    static HttpsTestSite* site;
    std::unique_ptr<HttpsTestServer> server;
    std::string privateFolder;
    FakeUpdateSystem system;
    RecordedLogLines log;
};
