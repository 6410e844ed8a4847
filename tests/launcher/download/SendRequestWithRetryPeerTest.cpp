// test-label: peer
// Sending the launcher's requests to a real HTTPS server (python3's http.server in TLS) whose
// certificate fails a check: the certificate question, the accepted key, and the bound on sends.
#include "launcher/download/SendRequestWithRetry.h"

#include "fixtures/fakes/FakeDesktopDialogs.h"
#include "fixtures/peers/HttpsTestSite.h"
#include "platform/files/Paths.h"
#include "sysint/http/WinInetRequest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The site and its one file are shared, but the tests start their own servers, some of them
// several in a row, because each server shows a single certificate.
class SendRequestWithRetryPeerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        site = new HttpsTestSite(platform::Paths::root());
        site->put("/zo/Probex.zip", "archive");
    }
    static void TearDownTestSuite() { delete site; }

    void SetUp() override { ASSERT_TRUE(site->trustForAccessPointRequests()); }

    void start(const std::string& stem) {
        server = site->start(stem);
        ASSERT_NE(server->port(), 0) << server->output();
    }
    // The port comes from the running server, so start() must be called first, and a request made
    // before a restart does not point at the new server.
    WinInetRequest request() const {
        return WinInetRequest("GET", "localhost", server->port(), "/zo/Probex.zip", "t");
    }
    // Connections the server accepted (each send makes one), once it has ended.
    size_t connections() {
        server->stop();
        return server->count("CONNECTION");
    }

    // The sender works on the very request it is given, so a certificate accepted after a failed
    // send is still known to that request at the next one.
    static LauncherSendOnce realSend() {
        return [](WinInetRequest& request, const std::string& headers, const std::string& body) {
            return request.send(headers, body, 10);
        };
    }

    static HttpsTestSite* site;
    std::unique_ptr<HttpsTestServer> server;
    FakeDesktopDialogs dialogs;
};

HttpsTestSite* SendRequestWithRetryPeerTest::site = nullptr;

TEST_F(SendRequestWithRetryPeerTest, AnAcceptedCertificateIsSentAgainToItsKeyOnly) {
    start("unknown");
    std::vector<std::string> asked;
    dialogs.onCertValidation = [&asked](const std::string& host) {
        asked.push_back(host);
        return dialog_result::kOk;
    };
    WinInetRequest sent = request();
    EXPECT_TRUE(sendRequestWithRetry(sent, "", "", &dialogs, realSend()));
    EXPECT_EQ(sent.response().status, 200);
    EXPECT_EQ(asked, std::vector<std::string>{"localhost"});
    // Two connections but one GET: the first connection ended at the certificate check, before the
    // request itself was sent.
    EXPECT_EQ(server->count("GET /zo/Probex.zip"), 1u);
    EXPECT_EQ(connections(), 2u);
}

TEST_F(SendRequestWithRetryPeerTest, AnAcceptedKeyStandsInForTheChecksOfThatServerOnly) {
    const platform::Certificate accepted =
        platform::Certificate::fromPemFile(site->certificates.certificate("unknown"));
    ASSERT_FALSE(accepted.empty());
    // The accepted certificate takes the place of the usual checks and is not added to them. Even
    // the "good" server, which passes those checks, is refused here because its certificate is not
    // the accepted one.
    for (const auto& [stem, error] : {std::pair<const char*, uint32_t>{"unknown", 0},
                                      {"expired", platform::kHttpErrorInvalidCa},
                                      {"good", platform::kHttpErrorInvalidCa}}) {
        start(stem);
        WinInetRequest sent = request();
        sent.acceptServerCertificate(accepted);
        EXPECT_EQ(realSend()(sent, "", "").error, error) << stem;
        // On a mismatch the request must not reach the server at all, so an error goes with 0
        // requests and a success with 1.
        EXPECT_EQ(server->count("GET /zo/Probex.zip"), error == 0 ? 1u : 0u) << stem;
    }
}

TEST_F(SendRequestWithRetryPeerTest, EveryFailingCertificateIsAskedAboutAndARefusalEndsTheSending) {
    for (const char* stem : {"unknown", "wrong-name", "expired"}) {
        start(stem);
        size_t asked = 0;
        dialogs.onCertValidation = [&asked](const std::string&) {
            ++asked;
            return dialog_result::kCancel;
        };
        WinInetRequest sent = request();
        EXPECT_FALSE(sendRequestWithRetry(sent, "", "", &dialogs, realSend())) << stem;
        EXPECT_EQ(asked, 1u) << stem;
        EXPECT_EQ(connections(), 1u) << stem;
        // connections() has stopped the server, so the case without dialogs needs a new one, and a
        // new request that knows its port. A null dialogs pointer counts as a refusal: one send
        // and no retry.
        start(stem);
        sent = request();
        EXPECT_FALSE(sendRequestWithRetry(sent, "", "", nullptr, realSend())) << stem << ": nobody to ask";
        EXPECT_EQ(connections(), 1u) << stem;
    }
}

TEST_F(SendRequestWithRetryPeerTest, AUserWhoAlwaysAcceptsGetsAtMostThreeSends) {
    start("unknown");
    size_t asked = 0;
    dialogs.onCertValidation = [&asked](const std::string&) {
        ++asked;
        return dialog_result::kOk;
    };
    // Each send a fresh request, so no accepted key carries over and the check fails every time.
    WinInetRequest sent = request();
    size_t sends = 0;
    EXPECT_FALSE(sendRequestWithRetry(
        sent, "", "", &dialogs,
        [&sends, this](WinInetRequest&, const std::string& headers, const std::string& body) {
            ++sends;
            // The request passed in is ignored, since it would carry the accepted certificate and
            // the second send would succeed.
            WinInetRequest fresh = request();
            return fresh.send(headers, body, 10);
        }));
    EXPECT_EQ(sends, static_cast<size_t>(kMostSends));
    // No question follows the last send, because an answer could not lead to another one: three
    // sends give two questions.
    EXPECT_EQ(asked, static_cast<size_t>(kMostSends - 1));
    EXPECT_EQ(connections(), static_cast<size_t>(kMostSends));
}

TEST_F(SendRequestWithRetryPeerTest, AGoodCertificateOrAnotherFailureAsksNothing) {
    start("good");
    WinInetRequest sent = request();
    EXPECT_TRUE(launcherRequestSender(&dialogs)(sent, "", ""));
    EXPECT_EQ(sent.response().status, 200);
    EXPECT_EQ(connections(), 1u);
    // connections() stopped the server above, so this send fails to connect. That is no
    // certificate failure, and the user must not be asked about it.
    EXPECT_FALSE(launcherRequestSender(&dialogs)(sent, "", "")) << "nobody listens now";
    EXPECT_EQ(dialogs.shownCount("certvalidation"), 0u);
}

} // namespace
