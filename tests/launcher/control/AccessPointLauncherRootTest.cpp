// test-label: root
// The launcher the program uses, end to end: the archive and its signed checksum file from a real
// HTTPS server (python3's http.server in TLS, trusted through "ExtraCAFile"), signed by an outside
// signer with the tree's test key, the program verified, unpacked afresh and started on the fixed
// ports in a network namespace of the test program's own.
#include "launcher/control/AccessPointLauncher.h"

#include "fixtures/fakes/FakeDesktopDialogs.h"
#include "fixtures/network/OwnNetworkNamespaceTest.h"
#include "fixtures/peers/HttpsTestSite.h"
#include "launcher/api/CZARLauncherActiveXCtrl.h"
#include "launcher/support/CheckProgram.h"
#include "launcher/support/OutsideSigner.h"
#include "platform/files/Paths.h"
#include "platform/tls/Crypto.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string hex(const platform::Md5Digest& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

class AccessPointLauncherRootTest : public OwnNetworkNamespaceTest {
protected:
    void SetUp() override {
        OwnNetworkNamespaceTest::SetUp();
        if (IsSkipped())
            return;
        site = std::make_unique<HttpsTestSite>(platform::Paths::root());
        ASSERT_TRUE(site->trustForAccessPointRequests());
        server = site->start("good");
        ASSERT_NE(server->port(), 0) << server->output();
        marker = platform::Paths::root() + "/marker";
        publish("transcript " + marker + "\nusual\n");
    }
    void TearDown() override { app.reset(); }

    // The archive of the check program with script, and its signed checksum file.
    void publish(const std::string& script) {
        const std::string archive = platform::Paths::root() + "/served.zip";
        ASSERT_TRUE(checkprogram::pack(archive, script));
        const std::string bytes = fileText(archive);
        platform::Md5Digest digest{};
        ASSERT_TRUE(platform::md5(bytes.data(), bytes.size(), digest));
        const OutsideSigner signer = OutsideSigner::treeKey();
        site->put("/zo/ProbexWindows.exe", bytes);
        site->put("/zo/ProbexWindows.exe.sfv",
                  OutsideSigner::body(signer.sign(std::vector<uint8_t>(digest.begin(), digest.end())),
                                      hex(digest)));
    }

    // One check as the session controller drives it; runClient's answer.
    bool check() {
        app = accessPointLauncherFactory(&dialogs)();
        app->getControl().setResultCallback([this](const char* text) {
            const std::lock_guard<std::mutex> lock(mutex);
            results.push_back(text);
            resultCame.notify_all();
            return true;
        });
        if (!app->InitInstance())
            return false;
        CZARLauncherActiveXCtrl& control = app->getControl();
        control.setChallenge("the challenge");
        control.setZarType(CZARLauncherActiveXCtrl::kScan);
        control.setClientName("ProbexWindows.exe");
        control.setHost("localhost");
        control.setPolicy("the policy");
        control.setPort(server->port());
        return control.runClient();
    }
    // The bound only keeps a broken run from hanging.
    bool waitForResults(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return resultCame.wait_for(lock, std::chrono::seconds(120), [&] { return results.size() >= count; });
    }
    void endCheck() {
        app->ExitInstance();
        app.reset();
    }
    // The program the first line of the marker names.
    std::string startedProgram() {
        const std::string text = fileText(marker);
        const size_t start = text.rfind("argv ");
        if (start == std::string::npos)
            return {};
        const size_t end = text.find(' ', start + 5);
        return text.substr(start + 5, end - start - 5);
    }

    FakeDesktopDialogs dialogs;
    std::unique_ptr<HttpsTestSite> site;
    std::unique_ptr<HttpsTestServer> server;
    std::unique_ptr<CZARLauncherActiveXApp> app;
    std::string marker;
    std::mutex mutex;
    std::condition_variable resultCame;
    std::vector<std::string> results;
};

TEST_F(AccessPointLauncherRootTest, AMissingArchiveIsDownloadedVerifiedAndItsProgramServed) {
    ASSERT_TRUE(check());
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(results, std::vector<std::string>{"authmech=Probex&do=login&result=passed"});
    const std::string program = startedProgram();
    endCheck();
    EXPECT_EQ(dialogs.shownCount("messagebox"), 0u) << "no box";
    EXPECT_NE(program.find("/ProbexWindows/ProbexWindows.exe"), std::string::npos) << program;
    EXPECT_NE(fileText(marker).find("argv " + program + " -port=11250\n"), std::string::npos)
        << fileText(marker);
    EXPECT_EQ(server->count("GET /zo/ProbexWindows.exe.sfv"), 1u);
    EXPECT_EQ(server->count("GET /zo/ProbexWindows.exe\n"), 1u) << server->output();
}

TEST_F(AccessPointLauncherRootTest, AProgramTamperedWithAfterAnEarlierRunNeverRuns) {
    ASSERT_TRUE(check());
    ASSERT_TRUE(waitForResults(1));
    const std::string first = startedProgram();
    ASSERT_FALSE(first.empty());
    endCheck();
    // Whatever the user (or anything running as the user) can change: the program of the earlier
    // run and the archive kept for the next.
    const std::string tampered = "#!/bin/sh\necho tampered >> " + marker + "\n";
    fs::create_directories(fs::path(first).parent_path());
    std::ofstream(first, std::ios::trunc) << tampered;
    ::chmod(first.c_str(), 0700);
    const std::string kept = platform::Paths::privateTempFolder() + "/ProbexWindows.exe";
    ASSERT_TRUE(checkprogram::pack(kept, "transcript " + marker + "\nusual\n"));
    {
        std::ofstream program(kept, std::ios::app);
        program << "and more";
    }
    fs::remove(marker);

    ASSERT_TRUE(check());
    ASSERT_TRUE(waitForResults(2));
    const std::string second = startedProgram();
    endCheck();
    EXPECT_EQ(fileText(marker).find("tampered"), std::string::npos) << fileText(marker);
    EXPECT_NE(second, "");
    EXPECT_NE(second, first) << "a fresh folder";
    EXPECT_EQ(server->count("GET /zo/ProbexWindows.exe\n"), 2u) << "the changed archive was fetched again";
    EXPECT_EQ(dialogs.shownCount("messagebox"), 0u);
}

} // namespace
