// test-label: net
// The tunnel's connect and HTTP upgrade against the in-process test Access Point.
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "qrtp/record/QRTPRecordStream.h"
#include "qrtp/tls/QRTPIOSSLImpl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using tunneltest::TestTunnel;
using tunneltest::TunnelToTestAp;

// Each test opens a tunnel to the Access Point and checks one side of the upgrade: the request
// bytes it received, or what the tunnel made of a scripted answer. A script has to be set before
// connect(), which sends the request and reads the answer before it returns. User agent and
// cookies are static in QRTPTunnel and outlast a single tunnel. Failures arrive as Ezo with a code
// and sometimes details.
constexpr int kUpgradeWaitMs = 60000;

class TunnelUpgrade : public TunnelToTestAp {};

// cookieLine is either empty or a whole line with its own CRLF; the last CRLF here then ends the
// head. The host line comes from the caller, because whether it names the port is what the tests
// check.
std::string expectedRequest(const std::string& hostLine, const std::string& agent,
                            const std::string& cookieLine) {
    return "GET /zo/tunnel HTTP/1.0\r\nHost: " + hostLine + "\r\nUser-Agent: " + agent +
           "\r\nUpgrade: QRTP/1.1\r\nConnection: Upgrade\r\n" + cookieLine + "\r\n";
}

TEST_F(TunnelUpgrade, RequestBytesNameThePortOnlyWhenNot443) {
    const std::string apPort = std::to_string(ap->port());
    struct Case {
        std::string host;
        uint16_t port;
        std::string hostLine;
    } cases[] = {
        {"localhost", ap->port(), "localhost:" + apPort},
        // The resolver sends port 443 to the Access Point's real port.
        {"ap.example", 443, "ap.example"},
    };
    TestTunnel tunnel;
    // Requests are numbered over the whole test, so the second case waits for request 1.
    size_t index = 0;
    for (const Case& c : cases) {
        std::unique_ptr<SSLSocket> socket(tunnel.connect(c.host, c.port));
        ASSERT_TRUE(socket);
        const auto request = ap->received().waitForRequest(index++, kUpgradeWaitMs);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->raw, expectedRequest(c.hostLine, "Ambrel/4.5 (WinNT/2000/XP)", "")) << c.host;
    }
}

TEST_F(TunnelUpgrade, UserAgentIsTheConfiguredOne) {
    QRTPTunnel::setUserAgent("Ambrel/9.1 (Linux)");
    TestTunnel tunnel;
    std::unique_ptr<SSLSocket> socket(tunnel.connect("localhost", ap->port()));
    // Put back before the assertions, which may leave the test early, because the other tests
    // compare against this value.
    QRTPTunnel::setUserAgent("Ambrel/4.5 (WinNT/2000/XP)");
    const auto request = ap->received().waitForRequest(0, kUpgradeWaitMs);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->value("User-Agent"), "Ambrel/9.1 (Linux)");
}

TEST_F(TunnelUpgrade, BodyOfThe101IsConsumedExactly) {
    testap::UpgradeAnswer answer;
    answer.body = std::string(300, 'b');
    // The last byte differs from the rest, so a body that is read one byte short leaves an 'E' and
    // not just another 'b'.
    answer.body[299] = 'E';
    // One record on channel 0 with type 7 and the single payload byte 9, sent right behind the
    // body.
    answer.recordsAfterHead = {{0, 7, {9}}};
    ap->script().setUpgradeAnswer(answer);

    TestTunnel tunnel;
    std::unique_ptr<SSLSocket> socket(tunnel.connect("localhost", ap->port()));
    QRTPIOSSLImpl io(socket.get());
    QRTPRecordStream stream(&io);
    uint8_t payload[64];
    uint8_t type = 0;
    // Starts with a value other than the expected 0, so a channel that was not filled in is
    // noticed.
    uint16_t channel = 0xFFFF;
    int result;
    do
        result = stream.readQRTPRecord(payload, sizeof(payload), type, channel);
    while (result == QRTPRecordStream::NOTHING_YET);
    // The first record right after the body: not a byte of the body left, none of the record lost.
    ASSERT_EQ(result, 1);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(channel, 0);
    EXPECT_EQ(payload[0], 9);
}

TEST_F(TunnelUpgrade, OtherStatusGives5030012WithTheStatus) {
    testap::UpgradeAnswer answer;
    answer.statusLine = "HTTP/1.1 403 Forbidden";
    answer.headers.clear();
    ap->script().setUpgradeAnswer(answer);
    TestTunnel tunnel;
    try {
        // The socket belongs to the caller; the delete has work to do just when no error is
        // thrown.
        delete tunnel.connect("localhost", ap->port());
        FAIL() << "no error";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030012u);
        ASSERT_NE(error.getDetails().find("response"), nullptr);
        EXPECT_STREQ(error.getDetails().find("response"), "403");
    }
}

TEST_F(TunnelUpgrade, SetCookiesAreStoredWholeAndSentOnTheNextUpgrade) {
    // Longer than the 127 characters an earlier form cut values to.
    const std::string longValue(300, 'v');
    testap::UpgradeAnswer answer;
    answer.setCookie("ZOSID", "t1");
    answer.headers.push_back("Set-Cookie: LONG=" + longValue);
    ap->script().setUpgradeAnswer(answer);

    TestTunnel tunnel;
    // The cookies are stored during connect(), so the socket can be closed at once.
    delete tunnel.connect("localhost", ap->port());
    EXPECT_EQ(QRTPTunnel::getCookies("localhost"), "ZOSID=t1; LONG=" + longValue);
    // Cookies belong to the host name exactly as written.
    EXPECT_EQ(QRTPTunnel::getCookies("LOCALHOST"), "");

    // Back to a default answer without cookies, which the last check of this test depends on.
    ap->script().setUpgradeAnswer(testap::UpgradeAnswer());
    delete tunnel.connect("localhost", ap->port());
    // Request 1 is the second upgrade, the first one sent with stored cookies.
    const auto request = ap->received().waitForRequest(1, kUpgradeWaitMs);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->raw,
              expectedRequest("localhost:" + std::to_string(ap->port()), "Ambrel/4.5 (WinNT/2000/XP)",
                              "Cookie: ZOSID=t1; LONG=" + longValue + "\r\n"));
    // An answer without Set-Cookie leaves them as they were.
    EXPECT_EQ(QRTPTunnel::getCookies("localhost"), "ZOSID=t1; LONG=" + longValue);
}

TEST_F(TunnelUpgrade, RefusedConnectGives5030008) {
    // Read before the stop, so that the connect goes to a port where the Access Point was
    // listening until now.
    const uint16_t port = ap->port();
    ap->stop();
    TestTunnel tunnel;
    try {
        delete tunnel.connect("localhost", port);
        FAIL() << "no error";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030008u);
    }
}

} // namespace
