// test-label: peer
// The scan result posted to a real HTTPS server (python3's http.server in TLS) when no callback
// takes it.
#include "launcher/protocol/PostScanResult.h"

#include "fixtures/peers/HttpsTestSite.h"
#include "launcher/LauncherErrors.h"
#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

// Each test gets its own site and TLS server. Files put into the site steer the answer to POST
// /zo/auth: auth.answer holds a body, auth.answer.status a status code with optional header lines.
class PostScanResultPeerTest : public testing::Test {
protected:
    void SetUp() override {
        site = std::make_unique<HttpsTestSite>(platform::Paths::root());
        ASSERT_TRUE(site->trustForAccessPointRequests());
        server = site->start("good");
        // Port 0 means that the server did not come up; its output then tells why.
        ASSERT_NE(server->port(), 0) << server->output();
    }

    int post(std::string& result, const std::string& protocol = "https") {
        return postScanResult("localhost", server->port(), protocol, "authmech=Probex&do=login&a=%41+b",
                              result);
    }

    std::unique_ptr<HttpsTestSite> site;
    std::unique_ptr<HttpsTestServer> server;
};

TEST_F(PostScanResultPeerTest, AnAcceptedResultAsksForAReload) {
    site->put("/zo/auth.answer", "ok");
    std::string result;
    EXPECT_EQ(post(result), 0);
    EXPECT_EQ(result, "reload");
    // The text goes as it came, undecoded.
    EXPECT_TRUE(server->waitForOutput("POST /zo/auth authmech=Probex&do=login&a=%41+b")) << server->output();
}

TEST_F(PostScanResultPeerTest, ARedirectKeepsItsLocationAndIsNotFollowed) {
    // The line after the code is sent as a header, so this answers 302 with a Location.
    site->put("/zo/auth.answer.status", "302\nLocation: /zo/portal?id=7");
    std::string result;
    EXPECT_EQ(post(result), 0);
    EXPECT_EQ(result, "/zo/portal?id=7");
    EXPECT_EQ(server->count("GET /zo/portal"), 0u);
    // The same status without a Location falls back to "reload", as for an accepted result.
    site->put("/zo/auth.answer.status", "302");
    EXPECT_EQ(post(result), 0);
    EXPECT_EQ(result, "reload") << "a redirect without a place";
}

TEST_F(PostScanResultPeerTest, OtherAnswersAndFailedRequestsAreRefused) {
    // No failed post may touch the result, so this value has to survive every call below.
    std::string result = "before";
    const int failed = static_cast<int>(launcher::kAccessPointRequestFailed);
    EXPECT_EQ(post(result), failed) << "404: no answer file";
    // Of the redirects tried, 302 is accepted but 301 is not, even with a Location; nor is 201,
    // though it reports success.
    for (const char* status : {"500", "301\nLocation: /elsewhere", "201"}) {
        site->put("/zo/auth.answer.status", status);
        EXPECT_EQ(post(result), failed) << status;
    }
    // Without the status file the site would accept the post again, which leaves the protocol
    // "http" as the only cause of the next failure.
    std::filesystem::remove(site->folder + "/zo/auth.answer.status");
    site->put("/zo/auth.answer", "ok");
    EXPECT_EQ(post(result, "http"), failed);
    // The last case has no server listening at all.
    server->stop();
    EXPECT_EQ(post(result), failed);
    EXPECT_EQ(result, "before");
}

} // namespace
