// test-label: peer
// The HTTPS client against a real HTTPS server (python3's http.server in TLS) and a real proxy
// (tinyproxy with Basic authentication), with certificates made by the openssl tool for the run.
#include "platform/http/HttpClient.h"

#include "fixtures/peers/HttpsTestSite.h"
#include "fixtures/peers/ProxyProcess.h"
#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the HTTPS client against live servers and proxies and checks the error, status, headers and
// body it reports. The test site, with its certificates and files, is shared by a whole suite
// through a static pointer, while a test starts its own server, choosing the certificate by its
// stem. requestTo builds a request that trusts the site's own authority, a test changes the fields
// it is about, and perform sends it and gathers the body. Where it matters that nothing was sent,
// the server's output is counted as well.
class HttpClientPeerTest : public testing::Test {
protected:
    // The certificate suite below inherits this pair, so it runs once for each suite. The suites
    // follow one another, and each teardown frees the site before the next setup fills the pointer
    // again.
    static void SetUpTestSuite() {
        site = new HttpsTestSite(platform::Paths::root());
        site->put("/zo/file.bin", "downloaded bytes");
        site->put("/zo/client/version.answer", "");
    }
    static void TearDownTestSuite() {
        delete site;
        site = nullptr;
    }

    std::unique_ptr<HttpsTestServer> startServer(const std::string& stem) {
        auto server = site->start(stem);
        // A port of 0 means that the server did not come up. A fatal assertion cannot be used in a
        // function that returns a value, so the test goes on after this failure.
        EXPECT_NE(server->port(), 0) << server->output();
        return server;
    }

    platform::HttpRequest requestTo(uint16_t port, const std::string& path) {
        platform::HttpRequest request;
        request.host = "localhost";
        request.port = port;
        request.path = path;
        request.userAgent = "Ambrel";
        // Without this file the client does not know the authority that signed the test
        // certificates.
        request.extraCaFile = site->certificates.caFile();
        request.proxy = "";
        return request;
    }

    // Sends and collects the body.
    platform::HttpResponse perform(const platform::HttpRequest& request, std::string& body) {
        // Returning true keeps the transfer going. The body is appended to and never cleared here,
        // so a test that reuses one string sees what all its requests delivered together.
        return platform::HttpClient::perform(request, [&body](const char* data, size_t size) {
            body.append(data, size);
            return true;
        });
    }

    static HttpsTestSite* site;
};

HttpsTestSite* HttpClientPeerTest::site = nullptr;

TEST_F(HttpClientPeerTest, GetsAFileFromAServerOfTheExtraAuthority) {
    auto server = startServer("good");
    std::string body;
    const platform::HttpResponse response = perform(requestTo(server->port(), "/zo/file.bin"), body);
    EXPECT_EQ(response.error, 0u) << response.errorText;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(body, "downloaded bytes");
    EXPECT_NE(response.rawHeaders.find("HTTP/1."), std::string::npos);
}

// Same server and path as in the test above; only the extra authority is taken away, so the
// refusal comes from that alone.
TEST_F(HttpClientPeerTest, WithoutTheExtraAuthorityTheServerIsUnknown) {
    auto server = startServer("good");
    platform::HttpRequest request = requestTo(server->port(), "/zo/file.bin");
    request.extraCaFile.clear();
    std::string body;
    EXPECT_EQ(perform(request, body).error, platform::kHttpErrorInvalidCa);
    EXPECT_TRUE(body.empty());
}

TEST_F(HttpClientPeerTest, AFailingServerCertificateComesBackAndItsPinnedKeyPassesForItAlone) {
    // Read from the site's own file, so that the chain reported by the client is compared with
    // something the client did not supply.
    const platform::Certificate unknown =
        platform::Certificate::fromPemFile(site->certificates.certificate("unknown"));
    ASSERT_FALSE(unknown.empty());
    auto server = startServer("unknown");
    std::string body;
    platform::HttpRequest request = requestTo(server->port(), "/zo/file.bin");
    const platform::HttpResponse refused = perform(request, body);
    EXPECT_EQ(refused.error, platform::kHttpErrorInvalidCa);
    ASSERT_FALSE(refused.serverChain.empty());
    // The server's own certificate is at the front of the chain, and its key is the one to pin.
    EXPECT_EQ(refused.serverChain.front(), unknown);
    request.pinnedPublicKey = unknown.publicKeyPin();
    EXPECT_EQ(perform(request, body).status, 200);
    // The body string is the one from the refused request, so this also shows that the refusal
    // delivered nothing.
    EXPECT_EQ(body, "downloaded bytes");
    // The pin is no licence for another server, nor does a verified one hand out its chain.
    for (const char* stem : {"expired", "good"}) {
        // The "good" server would pass by the extra authority, which is still set in this request.
        // It fails here because a pinned key takes the place of that check instead of adding to
        // it.
        auto other = startServer(stem);
        request.port = other->port();
        EXPECT_EQ(perform(request, body).error, platform::kHttpErrorInvalidCa) << stem;
    }
    auto good = startServer("good");
    // A fresh request without the pin, so that the server is verified through the authority.
    EXPECT_TRUE(perform(requestTo(good->port(), "/zo/file.bin"), body).serverChain.empty());
}

TEST_F(HttpClientPeerTest, PostsTheBodyAndHeaders) {
    auto server = startServer("good");
    platform::HttpRequest request = requestTo(server->port(), "/zo/client/version");
    request.method = "POST";
    request.headers = {"Content-Type:application/x-www-form-urlencoded"};
    request.body = "file=/zo/a.exe&file=/zo/b.exe";
    std::string body;
    const platform::HttpResponse response = perform(request, body);
    EXPECT_EQ(response.status, 200) << response.errorText;
    // The server prints the method, path and body, which shows that the body arrived unchanged.
    // Its output is waited for, since the response can be here before that line is.
    EXPECT_TRUE(server->waitForOutput("POST /zo/client/version file=/zo/a.exe&file=/zo/b.exe"));
}

// A refused certificate ends the request: one connection, no request sent, nothing retried.
struct CertificateCase {
    // Picks the certificate the server is started with.
    const char* stem;
    uint32_t error;
};

// Adds the parameter to the fixture; the helpers and the shared site come from the base class.
class HttpClientCertificateTest : public HttpClientPeerTest,
                                  public testing::WithParamInterface<CertificateCase> {};

TEST_P(HttpClientCertificateTest, RefusesTheServerOnce) {
    auto server = startServer(GetParam().stem);
    std::string body;
    const platform::HttpResponse response = perform(requestTo(server->port(), "/zo/file.bin"), body);
    EXPECT_EQ(response.error, GetParam().error) << response.errorText;
    // The status stays 0 because the connection was given up before any HTTP answer.
    EXPECT_EQ(response.status, 0);
    EXPECT_TRUE(body.empty());
    // Stopped before counting, so the output is complete and a late second connection cannot be
    // missed.
    server->stop();
    EXPECT_EQ(server->count("CONNECTION"), 1u);
    EXPECT_EQ(server->count("GET "), 0u);
}

// Each case breaks one thing about the certificate, its authority, its name or its dates, and each
// has an error of its own.
INSTANTIATE_TEST_SUITE_P(Certificates, HttpClientCertificateTest,
                         testing::Values(CertificateCase{"unknown", platform::kHttpErrorInvalidCa},
                                         CertificateCase{"wrong-name", platform::kHttpErrorCertificateName},
                                         CertificateCase{"expired", platform::kHttpErrorCertificateDate}),
                         [](const testing::TestParamInfo<CertificateCase>& info) {
                             std::string name = info.param.stem;
                             // Test names may hold only letters, digits and underscores, so
                             // "wrong-name" becomes "wrongname".
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

TEST_F(HttpClientPeerTest, AMissingFileGivesItsStatusAndNoBody) {
    auto server = startServer("good");
    std::string body;
    const platform::HttpResponse response = perform(requestTo(server->port(), "/zo/none.exe"), body);
    // The exchange itself worked, so error stays 0 and the failure shows in the status alone.
    // Callers have to look at both.
    EXPECT_EQ(response.error, 0u);
    EXPECT_EQ(response.status, 404);
    EXPECT_TRUE(body.empty());
}

TEST_F(HttpClientPeerTest, AStalledServerIsAbandonedAsATimeOut) {
    auto server = startServer("good");
    platform::HttpRequest request = requestTo(server->port(), "/stall");
    // Both limits are needed for this: a transfer that stays below the given speed for one second
    // is given up.
    request.lowSpeedBytes = 1000;
    request.lowSpeedSeconds = 1;
    std::string body;
    const platform::HttpResponse response = perform(request, body);
    EXPECT_EQ(response.error, platform::kHttpErrorTimeout) << response.errorText;
    // Some bytes may have come before the stall, so the body is only bounded, not expected to be
    // empty.
    EXPECT_LT(body.size(), 1000000u);
}

TEST_F(HttpClientPeerTest, ACancelledRequestEnds) {
    auto server = startServer("good");
    // Set before the request starts, so the outcome does not hang on timing. The request holds
    // only a pointer, so the flag has to outlive the call.
    std::atomic<bool> cancel{true};
    platform::HttpRequest request = requestTo(server->port(), "/stall");
    request.cancel = &cancel;
    std::string body;
    EXPECT_EQ(perform(request, body).error, platform::kHttpErrorCancelled);
}

TEST_F(HttpClientPeerTest, ARefusingSinkEndsTheTransfer) {
    auto server = startServer("good");
    // Calls the client directly, because the fixture's perform always accepts the data. Returning
    // false is how a sink stops a transfer.
    const platform::HttpResponse response = platform::HttpClient::perform(
        requestTo(server->port(), "/zo/file.bin"), [](const char*, size_t) { return false; });
    EXPECT_NE(response.error, 0u);
}

TEST_F(HttpClientPeerTest, AProxyAsksForCredentialsAndTakesThem) {
    auto server = startServer("good");
    proxytest::ProxyProcess proxy(proxytest::ProxyProcess::Kind::TinyproxyBasic, "tinyproxy", "alice",
                                  "secret");
    platform::HttpRequest request = requestTo(server->port(), "/zo/file.bin");
    request.proxy = "127.0.0.1:" + std::to_string(proxy.getPort());
    std::string body;
    platform::HttpResponse response = perform(request, body);
    EXPECT_EQ(response.error, 0u) << response.errorText;
    // The proxy's refusal is handed over as an ordinary status with error 0, so a caller can read
    // the offered scheme from the headers and ask for credentials.
    EXPECT_EQ(response.status, 407);
    EXPECT_NE(response.rawHeaders.find("Proxy-Authenticate: Basic"), std::string::npos)
        << response.rawHeaders;
    EXPECT_TRUE(body.empty());

    request.proxyUser = "alice";
    // A wrong password must give 407 again rather than a transport error. The same request is then
    // sent once more with the right one.
    request.proxyPassword = "wrong";
    response = perform(request, body);
    EXPECT_EQ(response.status, 407) << response.error << " " << response.errorText;

    request.proxyPassword = "secret";
    response = perform(request, body);
    EXPECT_EQ(response.status, 200) << response.errorText;
    // All three attempts share this string, so it also proves that neither 407 put anything into
    // the body.
    EXPECT_EQ(body, "downloaded bytes");
}

TEST_F(HttpClientPeerTest, AnNtlmProxyTakesDomainCredentials) {
    auto server = startServer("good");
    proxytest::ProxyProcess proxy(proxytest::ProxyProcess::Kind::SquidNtlm, "squid", "", "");
    platform::HttpRequest request = requestTo(server->port(), "/zo/file.bin");
    request.proxy = "127.0.0.1:" + std::to_string(proxy.getPort());
    std::string body;
    platform::HttpResponse response = perform(request, body);
    EXPECT_EQ(response.status, 407) << response.error << " " << response.errorText;
    EXPECT_NE(response.rawHeaders.find("Proxy-Authenticate: NTLM"), std::string::npos) << response.rawHeaders;

    // Domain and user go in one field, parted by a single backslash; the second one here is only
    // the C++ escape.
    request.proxyUser = "EXAMPLE\\alice";
    request.proxyPassword = "secret";
    response = perform(request, body);
    EXPECT_EQ(response.status, 200) << response.error << " " << response.errorText << proxy.logs();
    EXPECT_EQ(body, "downloaded bytes");
}

// The shared memory segments of a squid, by its service name.
std::vector<std::string> squidSegmentsOf(const std::string& service) {
    std::vector<std::string> found;
    std::error_code ignored;
    // With the error code, a /dev/shm that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
        const std::string name = entry.path().filename().string();
        // The dash keeps apart services where one name begins another: "ab" does not match
        // "abc-x".
        if (name.rfind(service + "-", 0) == 0)
            found.push_back(name);
    }
    return found;
}

// The squid a test started leaves nothing of its own outside the test's folder when it goes.
TEST(ProxyProcessPeerTest, AnEndedSquidLeavesNoSharedMemoryBehind) {
    // Kept outside the block, since the name is still needed once the proxy has been destroyed.
    std::string service;
    {
        proxytest::ProxyProcess proxy(proxytest::ProxyProcess::Kind::SquidNtlm, "squid", "", "");
        service = proxy.serviceName();
        ASSERT_FALSE(service.empty());
        // Without this the last check would pass for a squid that never made a segment.
        ASSERT_FALSE(squidSegmentsOf(service).empty()) << "this squid makes no segments to look for";
    }
    EXPECT_EQ(squidSegmentsOf(service), std::vector<std::string>{});
}

TEST_F(HttpClientPeerTest, AHostOrPathThatWouldChangeTheServerIsRefused) {
    auto server = startServer("good");
    // Put together as host, port and path, these would point elsewhere: a slash ends the host
    // early, an at sign turns what precedes it into a user name, and a path without its leading
    // slash runs into the port. The last case has no host at all.
    for (const auto& [host, path] : {std::pair<std::string, std::string>{"localhost/evil", "/zo/file.bin"},
                                     {"user@localhost", "/zo/file.bin"},
                                     {"localhost", "zo/file.bin"},
                                     {"", "/"}}) {
        platform::HttpRequest request = requestTo(server->port(), path);
        request.host = host;
        std::string body;
        EXPECT_EQ(perform(request, body).error, platform::kHttpErrorInvalidUrl) << host << " " << path;
    }
    // All four were refused before any connection was made.
    EXPECT_EQ(server->count("CONNECTION"), 0u);
}

} // namespace
