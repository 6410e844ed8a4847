// test-label: net
// The logout request of a web session, answered on the tunnel's port.
#include "fixtures/log/RecordedLogLines.h"
#include "testap/support/ApNetFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testap::UpgradeRequest;

namespace {

using ApLogoutNet = ApNetFixture;

// Both cookie values contain "secret", so one search of the log finds either of them.
const std::string kLogout = "GET /zo/logout HTTP/1.1\r\n"
                            "Host: localhost:8443\r\n"
                            "User-Agent: Ambrel\r\n"
                            "Cookie: ZOSID=secret-s; ZOAK=secret-k\r\n"
                            "\r\n";

TEST_F(ApLogoutNet, AnswersAsScriptedAndKeepsTheRequest) {
    // Created before the Access Point starts, so that its start-up lines are searched too.
    RecordedLogLines lines; // every level
    startAp();
    const struct {
        int status; // 0: not scripted
        std::string head;
    } cases[] = {
        {0, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {500, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
    };
    // Logout requests are numbered from 0 across connections, so the second case waits for number
    // 1.
    size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        if (c.status != 0)
            ap->script().setLogoutStatus(c.status);
        // A new client for each case: the answer says "Connection: close", and readEnd() expects
        // the TLS stream to end with a close_notify.
        RawTlsClient client;
        ASSERT_TRUE(client.connect(ap->port(), pki->caFile()));
        client.write(kLogout);
        EXPECT_EQ(client.readHead(), c.head);
        EXPECT_EQ(client.readEnd(), RawTlsClient::Read::CloseNotify);
        const auto request = ap->received().waitForLogout(index++, kWaitMs);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->requestLine(), "GET /zo/logout HTTP/1.1");
        EXPECT_EQ(request->value("User-Agent"), "Ambrel");
        EXPECT_EQ(request->cookies(), (std::vector<std::pair<std::string, std::string>>{
                                          {"ZOSID", "secret-s"}, {"ZOAK", "secret-k"}}));
        EXPECT_EQ(request->raw, kLogout);
    }
    EXPECT_TRUE(ap->received().requests().empty()); // no tunnel was asked for
    // Stopping before the log is read puts the lines of the shutdown under the same checks.
    ap->stop();
    EXPECT_TRUE(
        lines.has(LOG_LEVEL_INFO, "\"GET /zo/logout HTTP/1.1\" from \"Ambrel\", cookies: ZOSID, ZOAK"))
        << lines.all();
    // The log may name the cookies, as the line above requires, but must not hold their values.
    EXPECT_EQ(lines.all().find("secret"), std::string::npos) << lines.all();
}

} // namespace
