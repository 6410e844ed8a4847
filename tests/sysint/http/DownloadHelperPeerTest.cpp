// test-label: peer
// Downloads and requests to an Access Point against a real HTTPS server (python3's http.server in
// TLS) and real proxies (tinyproxy with Basic authentication; a python proxy offering two schemes),
// with certificates made by the openssl tool and trusted through the "ExtraCAFile" setting.
#include "sysint/http/DownloadHelper.h"

#include "base/ezo/Ezo.h"
#include "base/system/RegistryUtilities.h"
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/peers/HttpsTestSite.h"
#include "fixtures/peers/ProxyProcess.h"
#include "platform/files/Paths.h"
#include "sysint/http/CertificateWarningBalloon.h"
#include "sysint/http/WinInetHelper.h"
#include "sysint/http/WinInetProxyCredentials.h"
#include "sysint/http/WinInetRequest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// No connect time-out (the low-speed abort still bounds every request), so that a loaded machine
// does not fail a case.
constexpr int kNoTimeOut = 0;
// A bound the cases can exceed cheaply, in place of the largest program's.
constexpr uint64_t kSmallBound = 300000;

// A file that cannot be opened reads as an empty string, so only a comparison with non-empty text
// also proves that the file exists.
std::string readAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The order is whatever the directory gives, so callers may rely on the number of names but not on
// their positions.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// One site with its certificates serves a whole suite, while each case starts its own server and
// context. The warning handler and the credential prompt are process-wide hooks that feed balloons
// and prompts, so a case can check what the user would have seen. SetUp also clears the proxy
// variables, the stored credentials and the private folder, so that nothing from an earlier case
// decides the outcome.
class DownloadHelperPeerTest : public testing::Test {
protected:
    // The derived certificate and proxy suites inherit this pair, so each suite builds and deletes
    // a site of its own through the same static pointer.
    static void SetUpTestSuite() {
        site = new HttpsTestSite(platform::Paths::root());
        site->put("/zo/Ambrel.exe", "program bytes");
        site->put("/zo/logout", "bye");
        // Exactly 300000 bytes here and 300001 in the next file, one on each side of the limit.
        site->put("/zo/Bound.exe", std::string(kSmallBound, 'b'));
        site->put("/zo/Beyond.exe", std::string(kSmallBound + 1, 'b'));
        site->put("/zo/client/version.answer", "<file name=\"Ambrel.exe\" checksum=\"\"/>");
    }
    static void TearDownTestSuite() {
        delete site;
        site = nullptr;
    }

    void SetUp() override {
        // A proxy set on the machine would divert the requests to the local server, so both
        // spellings of the names are removed; only cases that want a proxy set one.
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        const std::string ca = site->certificates.caFile();
        // The length counts the terminating zero. Without this setting the "good" certificate
        // would be refused too, as its issuer is known only to the test.
        ASSERT_EQ(writeRegistryString(platform::HKEY_CURRENT_USER, "Software\\Tarnhollow\\Ambrel",
                                      "ExtraCAFile", ca.c_str(), static_cast<int>(ca.size() + 1)),
                  0);
        // The handler captures this fixture, so TearDown must take it out before the object ends;
        // the same goes for the prompt below.
        CertificateWarningBalloon::setHandler([this](const std::string& title, const std::string& text) {
            balloons.push_back(title + ": " + text);
        });
        WinInetProxyCredentials::clear();
        // The prompt is recorded first, so the size is its number counted from 1. With
        // answerOnPrompt at 3 the first two calls store nothing and the third stores the
        // credentials; with 0 no call ever matches.
        WinInetProxyCredentials::setPrompt([this](int schemes, const char*) {
            prompts.push_back(schemes);
            if (prompts.size() == answerOnPrompt)
                WinInetProxyCredentials::set("alice", "secret", "");
        });
        privateFolder = platform::Paths::privateTempFolder();
        // Each case starts with an empty folder, also when the cases share one process.
        for (const auto& entry : fs::directory_iterator(privateFolder))
            fs::remove_all(entry.path());
    }
    void TearDown() override {
        CertificateWarningBalloon::setHandler(nullptr);
        WinInetProxyCredentials::setPrompt(nullptr);
        WinInetProxyCredentials::clear();
        unsetenv("https_proxy");
    }

    // The stem picks the certificate the server presents. A port of 0 means that it did not start,
    // and its output is then added to the failure.
    std::unique_ptr<HttpsTestServer> startServer(const std::string& stem = "good") {
        auto server = site->start(stem);
        EXPECT_NE(server->port(), 0) << server->output();
        return server;
    }

    // The caller owns the context and releases it with DownloadHelperFree. This function reports
    // success as 0, unlike DownloadFile and DownloadChecksum, which give 1.
    DownloadContext* contextFor(const HttpsTestServer& server) {
        DownloadContext* context = nullptr;
        EXPECT_EQ(DownloadHelper(&context, ("https://localhost:" + std::to_string(server.port())).c_str(), 0),
                  0);
        return context;
    }

    static HttpsTestSite* site;
    std::string privateFolder;
    std::vector<std::string> balloons;
    std::vector<int> prompts;
    size_t answerOnPrompt = 0; // the prompt that gives the right credentials; 0: none does
    RecordedLogLines log;
};

HttpsTestSite* DownloadHelperPeerTest::site = nullptr;

TEST_F(DownloadHelperPeerTest, SavesAFilePrivatelyAndMovesItUnderItsName) {
    auto server = startServer();
    DownloadContext* context = contextFor(*server);
    ASSERT_EQ(DownloadFile(context, "/zo/Ambrel.exe", kNoTimeOut), 1) << log.all();
    EXPECT_EQ(fs::path(context->tempFile).parent_path(), fs::path(privateFolder));
    // rfind with position 0 can match only at the start, so this asks for a name that begins with
    // "Ambrel" and leaves the rest open.
    EXPECT_EQ(fs::path(context->tempFile).filename().string().rfind("Ambrel", 0), 0u);
    struct stat file {};
    struct stat folder {};
    ASSERT_EQ(stat(context->tempFile.c_str(), &file), 0);
    ASSERT_EQ(stat(privateFolder.c_str(), &folder), 0);
    // Only the owner may read or write the download or enter its folder, so other local users can
    // neither see nor swap the program before it is used.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(readAll(context->tempFile), "program bytes");

    // Kept before the move, so the old path can be checked whatever the context holds afterwards.
    const std::string downloaded = context->tempFile;
    char moved[512];
    ASSERT_EQ(DownloadRenameFile(context, "Ambrel.exe", moved, sizeof moved), 1);
    EXPECT_EQ(std::string(moved), privateFolder + "/Ambrel.exe");
    EXPECT_EQ(readAll(moved), "program bytes");
    EXPECT_FALSE(fs::exists(downloaded));
    DownloadHelperFree(&context);
}

TEST_F(DownloadHelperPeerTest, PostsTheUpdateFormInOrder) {
    auto server = startServer();
    DownloadContext* context = contextFor(*server);
    const char* paths[] = {"/zo/a.exe", "/zo/b.exe"};
    ASSERT_EQ(DownloadChecksum(context, paths, 2, kNoTimeOut), 1) << log.all();
    // The server is a separate process, so its output is waited for. The field name repeats for
    // each path, in the order of the array, with the slashes unescaped.
    EXPECT_TRUE(server->waitForOutput("POST /zo/client/version file=/zo/a.exe&file=/zo/b.exe"));
    EXPECT_EQ(readAll(context->tempFile), "<file name=\"Ambrel.exe\" checksum=\"\"/>");
    DownloadHelperFree(&context);
}

TEST_F(DownloadHelperPeerTest, AMissingFileLeavesNoFile) {
    auto server = startServer();
    DownloadContext* context = contextFor(*server);
    EXPECT_EQ(DownloadFile(context, "/zo/Missing.exe", kNoTimeOut), 0);
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "Failed to download file from server: HTTP 404"));
    // A failed download must clear the name as well as delete the file, or a caller could go on
    // with a path that leads nowhere.
    EXPECT_TRUE(context->tempFile.empty());
    EXPECT_TRUE(filesIn(privateFolder).empty());
    DownloadHelperFree(&context);
}

TEST_F(DownloadHelperPeerTest, AStalledServerIsAbandoned) {
    auto server = startServer();
    DownloadContext* context = contextFor(*server);
    // With no connect time-out set, this limit alone ends the request: fewer than 1000 bytes a
    // second for one second. The small values keep the case short.
    context->lowSpeedBytes = 1000;
    context->lowSpeedSeconds = 1;
    EXPECT_EQ(DownloadFile(context, "/stall", kNoTimeOut), 0);
    EXPECT_TRUE(log.has(LOG_LEVEL_DEBUG, "Connection to server timed out"));
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "Failed to download file from server"));
    EXPECT_TRUE(filesIn(privateFolder).empty());
    DownloadHelperFree(&context);
}

// A hostile server cannot fill the user's folder: a body beyond the bound is abandoned there and
// its file deleted; one at the bound is kept.
TEST_F(DownloadHelperPeerTest, ABodyBeyondTheBoundIsAbandonedAndDeleted) {
    // The real default is checked here, since the rows below replace it with the small bound.
    EXPECT_EQ(DownloadContext().maxBytes, platform::kLargestProgramBytes);
    auto server = startServer();
    const struct {
        const char* object;
        int saved;
    } cases[] = {{"/zo/Bound.exe", 1}, {"/zo/Beyond.exe", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object);
        // The file kept by the first row would otherwise be counted in the second, which expects
        // none.
        for (const auto& entry : fs::directory_iterator(privateFolder))
            fs::remove_all(entry.path());
        DownloadContext* context = contextFor(*server);
        context->maxBytes = kSmallBound;
        // The saved field serves twice, as the expected result and as the number of files left.
        EXPECT_EQ(DownloadFile(context, c.object, kNoTimeOut), c.saved);
        EXPECT_EQ(filesIn(privateFolder).size(), static_cast<size_t>(c.saved));
        // The log belongs to the fixture and is not cleared between rows, so the row that expects
        // no message has to come first.
        EXPECT_EQ(
            log.has(LOG_LEVEL_ERROR, "Failed to download file from server: it sends more than 300000 bytes"),
            c.saved == 0);
        DownloadHelperFree(&context);
    }
}

// A refused certificate: warned about once, reported, never retried without checks.
struct CertificateCase {
    // The stem names both the server's certificate and the test case. The two texts belong to the
    // two ways of sending: downloads and DownloadSendRequest warn with the first,
    // WinInetHelper::sendRequest with the second.
    const char* stem;
    const char* downloadText;
    const char* requestText;
};

class DownloadCertificateTest : public DownloadHelperPeerTest,
                                public testing::WithParamInterface<CertificateCase> {};

TEST_P(DownloadCertificateTest, DownloadIsRefusedWithTheWarning) {
    auto server = startServer(GetParam().stem);
    DownloadContext* context = contextFor(*server);
    EXPECT_EQ(DownloadFile(context, "/zo/Ambrel.exe", kNoTimeOut), 0);
    // Stopped before counting, so that the output is complete and a late second connection could
    // not be missed.
    server->stop();
    // One connection and no GET: the handshake failed before the request was sent, and no second
    // attempt followed.
    EXPECT_EQ(server->count("CONNECTION"), 1u);
    EXPECT_EQ(server->count("GET "), 0u);
    // The whole list is compared, so a second balloon for the same refusal would fail as well.
    EXPECT_EQ(balloons,
              std::vector<std::string>{std::string("Certificate Warning: ") + GetParam().downloadText});
    EXPECT_TRUE(log.has(LOG_LEVEL_WARNING,
                        std::string("Certificate Warning for download request: ") + GetParam().downloadText));
    EXPECT_TRUE(filesIn(privateFolder).empty());
    DownloadHelperFree(&context);
}

TEST_P(DownloadCertificateTest, SendRequestReportsTheCertificateAndEnds) {
    auto server = startServer(GetParam().stem);
    WinInetRequest request("GET", "localhost", server->port(), "/zo/logout", "Ambrel");
    int ezoCode = 0;
    DWORD status = 0;
    // The same refusal is reported in two ways. This call returns 0 and hands out 5030043 through
    // its argument, while WinInetHelper::sendRequest below throws 5030041.
    EXPECT_EQ(DownloadSendRequest(request, "", "", &ezoCode, &status, kNoTimeOut), 0);
    EXPECT_EQ(ezoCode, 5030043);
    try {
        WinInetHelper::sendRequest(request, 0);
        // Reached only if the call returned normally; without it a missing exception would pass
        // unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030041u);
    }
    server->stop();
    // One connection for each of the two calls, so neither of them retried.
    EXPECT_EQ(server->count("CONNECTION"), 2u);
    EXPECT_EQ(server->count("GET "), 0u);
    EXPECT_EQ(balloons,
              (std::vector<std::string>{std::string("Certificate Warning: ") + GetParam().downloadText,
                                        std::string("Certificate Warning: ") + GetParam().requestText}));
    EXPECT_TRUE(log.has(LOG_LEVEL_WARNING, std::string("Certificate Warning: ") + GetParam().requestText));
}

// The texts are compared letter for letter with the balloons and the log, so any change to a
// message has to be made here too.
INSTANTIATE_TEST_SUITE_P(
    Certificates, DownloadCertificateTest,
    testing::Values(
        CertificateCase{"unknown",
                        "The certificate could not be trusted becaused it was signed by an unknown "
                        "Certificate Authority",
                        "Unknown certificate"},
        CertificateCase{"wrong-name",
                        "The certificate could not be trusted because it does not match the name of "
                        "the server",
                        "Certificate does not match the domain it was issued"},
        CertificateCase{"expired", "The certificate could not be trusted because the certificate has expired",
                        "Certificate has expired"}),
    [](const testing::TestParamInfo<CertificateCase>& info) {
        // gtest allows no hyphen in a parameter name, so "wrong-name" becomes "wrongname".
        std::string name = info.param.stem;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

TEST_F(DownloadHelperPeerTest, SendRequestGivesTheStatus) {
    auto server = startServer();
    WinInetRequest request("GET", "localhost", server->port(), "/zo/logout", "Ambrel");
    EXPECT_EQ(WinInetHelper::sendRequest(request, 0), 200);
    WinInetRequest missing("GET", "localhost", server->port(), "/zo/none", "Ambrel");
    // An HTTP error is an ordinary result here: the status comes back, and exceptions are left for
    // failures such as a refused certificate.
    EXPECT_EQ(WinInetHelper::sendRequest(missing, kNoTimeOut), 404);
}

class DownloadProxyTest : public DownloadHelperPeerTest {
protected:
    void SetUp() override {
        // The base goes first because it removes https_proxy, which is set again below, and
        // empties the credential store that the proxy cases rely on.
        DownloadHelperPeerTest::SetUp();
        // The name and password have to match what the base fixture's prompt stores, or no prompt
        // could ever satisfy the proxy.
        proxy = std::make_unique<proxytest::ProxyProcess>(proxytest::ProxyProcess::Kind::TinyproxyBasic,
                                                          "tinyproxy", "alice", "secret");
        // The system's proxy setting, as the environment gives it.
        setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy->getPort())).c_str(), 1);
    }
    std::unique_ptr<proxytest::ProxyProcess> proxy;
};

TEST_F(DownloadProxyTest, ThreeRefusalsThenTheRightCredentials) {
    auto server = startServer();
    answerOnPrompt = 3;
    DownloadContext* context = contextFor(*server);
    ASSERT_EQ(DownloadFile(context, "/zo/Ambrel.exe", kNoTimeOut), 1) << log.all() << proxy->logs();
    // The first request carries no credentials, and the first two prompts add none, so the proxy
    // refuses three times and asks for the same scheme each time. The third prompt stores the
    // right ones and the next attempt goes through.
    EXPECT_EQ(prompts, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(readAll(context->tempFile), "program bytes");
    DownloadHelperFree(&context);
}

TEST_F(DownloadProxyTest, FourRefusalsEndTheDownload) {
    auto server = startServer();
    DownloadContext* context = contextFor(*server);
    EXPECT_EQ(DownloadFile(context, "/zo/Ambrel.exe", kNoTimeOut), 0);
    // answerOnPrompt stays 0, so every prompt goes unanswered. The fourth refusal still prompts,
    // and then the download gives up instead of asking for ever.
    EXPECT_EQ(prompts.size(), 4u);
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "Exceeded maximum number of retries"));
    EXPECT_TRUE(filesIn(privateFolder).empty());
    server->stop();
    // The proxy turned each attempt away itself, so the server behind it must not have seen a
    // single connection.
    EXPECT_EQ(server->count("CONNECTION"), 0u);
    DownloadHelperFree(&context);
}

TEST_F(DownloadHelperPeerTest, TheSchemeOfTheFirstOrOfAnyProxyHeader) {
    HttpsTestServer proxy(site->folder, "proxy407", "");
    ASSERT_NE(proxy.port(), 0) << proxy.output();
    setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    // Nothing has to listen on port 443, because the proxy answers 407 before any connection to
    // the target is made.
    WinInetRequest request("GET", "localhost", 443, "/zo/logout", "Ambrel");
    EXPECT_EQ(WinInetHelper::sendRequest(request, kNoTimeOut), 407);
    int scheme = 0;
    // Both functions read the answer kept in the request, so it must have been sent first. From
    // the same headers this one gives 1, the scheme offered first, while the WinInetHelper one
    // gives 2 after looking at all of them; they are not interchangeable.
    EXPECT_EQ(GetProxyAuthScheme(request, &scheme), 1);
    EXPECT_EQ(scheme, 1);
    EXPECT_EQ(WinInetHelper::GetProxyAuthScheme(request), 2);
}

} // namespace
