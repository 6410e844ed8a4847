// test-label: peer
// Fetching "/zo/<name>.sfv" from a real HTTPS server (python3's http.server in TLS, certificates
// by the openssl tool, trusted through "ExtraCAFile") and verifying it with an outside signer's
// key.
#include "launcher/checksum/DownloadApplicationChecksum.h"

#include "fixtures/peers/HttpsTestSite.h"
#include "launcher/LauncherErrors.h"
#include "launcher/checksum/SignedChecksumFile.h"
#include "launcher/support/OutsideSigner.h"
#include "platform/files/Paths.h"
#include "sysint/http/WinInetRequest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The digest that is signed for Probex.zip. The same sixteen bytes stand as hex digits in the
// served file, but the expected result is what comes out of the signature.
const Bytes kArchiveDigest = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// The site and the signer are made once and shared by all tests, while the server is started anew
// for each one. A test can therefore stop or replace its server without disturbing the next.
class DownloadApplicationChecksumPeerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        site = new HttpsTestSite(platform::Paths::root());
        signer = new OutsideSigner(platform::Paths::root(), 1408);
        // The signatures come back in the order of the requests: index 0 is the good one, index 1
        // the one without a marker.
        const std::vector<std::string> signatures =
            signer->signAll({{kArchiveDigest, "good"}, {kArchiveDigest, "no-marker"}});
        site->put("/zo/Probex.zip.sfv",
                  OutsideSigner::body(signatures[0], "deadbeef0102030405060708090a0b0c"));
        site->put("/zo/Forged.zip.sfv", OutsideSigner::body(signatures[1], ""));
        // The signature is the good one, so the body's length is the only reason left for this
        // file to fail.
        site->put("/zo/Long.zip.sfv", OutsideSigner::body(signatures[0], std::string(2000, '0')));
    }
    static void TearDownTestSuite() {
        delete site;
        delete signer;
    }

    void SetUp() override {
        ASSERT_TRUE(site->trustForAccessPointRequests());
        server = site->start("good");
        ASSERT_NE(server->port(), 0) << server->output();
    }

    // The result and the digest handed out.
    std::pair<int, Bytes> fetch(const std::string& name, const std::string& protocol = "https",
                                const LauncherRequestSender& send = sendLauncherRequestOnce) {
        // The verifier gets the public key of this suite's signer, since the default one would not
        // match these signatures.
        const SignedChecksumFile verifier(signer->publicKey());
        uint8_t digest[16] = {};
        // The call has to set length on failure too. The returned vector is built from it, and the
        // failure cases expect it to be empty, so 0.
        int length = -1;
        const int result = downloadApplicationChecksum("localhost", server->port(), name, protocol, digest,
                                                       &length, verifier, send);
        return {result, Bytes(digest, digest + length)};
    }

    static HttpsTestSite* site;
    static OutsideSigner* signer;
    std::unique_ptr<HttpsTestServer> server;
};

HttpsTestSite* DownloadApplicationChecksumPeerTest::site = nullptr;
OutsideSigner* DownloadApplicationChecksumPeerTest::signer = nullptr;

TEST_F(DownloadApplicationChecksumPeerTest, HandsOutTheSignedDigestOfTheNamedArchive) {
    EXPECT_EQ(fetch("Probex.zip"), std::make_pair(0, kArchiveDigest));
    // The server writes its output on its own time, so the test waits for the request line instead
    // of looking once.
    EXPECT_TRUE(server->waitForOutput("GET /zo/Probex.zip.sfv")) << server->output();
}

TEST_F(DownloadApplicationChecksumPeerTest, EveryFailureIsTheSameCodeWithoutADigest) {
    const std::pair<int, Bytes> failed = {launcher::kAccessPointRequestFailed, {}};
    EXPECT_EQ(fetch("Missing.zip"), failed) << "404";
    EXPECT_EQ(fetch("Forged.zip"), failed) << "not OAEP";
    EXPECT_EQ(fetch("Long.zip"), failed) << "over 1023 bytes";
    EXPECT_EQ(fetch("Probex.zip", "http"), failed) << "not https";
    // Up to here Probex.zip was asked for only with "http". A count of zero therefore shows that
    // the protocol is refused before anything is sent.
    EXPECT_EQ(server->count("GET /zo/Probex.zip.sfv"), 0u) << "no plain request is made";
    server->stop();
    // The same name succeeds while the server runs, so the stopped server is what makes this fail.
    EXPECT_EQ(fetch("Probex.zip"), failed) << "nobody listening";
}

TEST_F(DownloadApplicationChecksumPeerTest, ACertificateFromAnUnknownAuthorityFailsTheRequest) {
    // Replaces the server from SetUp. fetch reads the port at each call, so it reaches the new
    // one.
    server = site->start("unknown");
    ASSERT_NE(server->port(), 0);
    EXPECT_EQ(fetch("Probex.zip").first, static_cast<int>(launcher::kAccessPointRequestFailed));
}

TEST_F(DownloadApplicationChecksumPeerTest, SendsThroughTheCallersSenderWithTheLaunchersRequest) {
    std::vector<std::string> headers;
    // Notes the header lines and then sends for real, so the fetch can still succeed.
    const auto recording = [&headers](WinInetRequest& request, const std::string& lines,
                                      const std::string& body) {
        headers.push_back(lines);
        return sendLauncherRequestOnce(request, lines, body);
    };
    EXPECT_EQ(fetch("Probex.zip", "https", recording).first, 0);
    // One fetch calls the sender exactly once.
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_NE(headers[0].find("Pragma: no-cache"), std::string::npos);
    // A sender that gives up fails the fetch, whatever came back.
    const auto refusing = [](WinInetRequest& request, const std::string& lines, const std::string& body) {
        sendLauncherRequestOnce(request, lines, body);
        return false;
    };
    EXPECT_EQ(fetch("Probex.zip", "https", refusing).first,
              static_cast<int>(launcher::kAccessPointRequestFailed));
}

} // namespace
