// test-label: peer
// Connecting through real HTTP proxies (tinyproxy, squid) started for the test, with Basic and
// NTLM proxy authentication, to the in-process test Access Point. A relay in front of each proxy
// records what the client sent on which connection.
#include "base/log/LogModule.h"
#include "base/log/Logger.h"
#include "base/text/Base64.h"
#include "base/threads/ScopedLock.h"
#include "fixtures/ap/RecordingRelay.h"
#include "fixtures/peers/ProxyProcess.h"
#include "fixtures/servers/ScriptedProxy.h"
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "qrtp/tunnel/AuthListener.h"
#include "qrtp/tunnel/ProxyCredentials.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using proxytest::ProxyProcess;
using proxytest::RecordingRelay;
using proxytest::ScriptedProxy;
using tunneltest::TestTunnel;
using tunneltest::TunnelToTestAp;

// Each test sends a tunnel's connect through a proxy and compares what it produced with exact
// expectations: the prompts shown, the bytes sent per connection, and the error code. With a real
// proxy the path is tunnel, relay, proxy, Access Point, and connectVia() must come before
// relay.sent() is read. The scripted tests put a lambda in place of relay and proxy, and
// failureOf() turns the thrown Ezo into a code. Proxy address, credentials and captured log lines
// are process-wide, so SetUp() and TearDown() of ThroughProxy clear them around each test.
constexpr int kProxyWaitMs = 60000;

// Answers each proxy prompt with the next account; cancels when none is left.
class ScriptedProxyPrompt : public AuthListener {
public:
    // Goes first in each answer; the NTLM tests change it before they connect.
    std::string mechanism = "BASIC";
    std::vector<std::pair<std::string, std::string>> accounts;
    // Gets one entry per prompt, so its size is both the number of prompts so far and the position
    // in accounts.
    std::vector<std::string> forms;
    std::vector<std::string> realms;

    // The buffer serves both ways: the form is copied out of it before the answer overwrites it.
    // The return value is the answer's length, and 0 means cancelled.
    int onAuthRequest(uint8_t* buffer, int length, int capacity, const std::string& accessPoint) override {
        forms.emplace_back(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
        realms.push_back(accessPoint);
        // The current prompt is already counted here. With one account the first prompt compares 1
        // > 1 and is answered, the second compares 2 > 1 and is cancelled.
        if (forms.size() > accounts.size())
            return 0;
        // The form was stored above, so the first prompt has size 1 and takes accounts[0].
        const auto& [user, password] = accounts[forms.size() - 1];
        // Fields are separated and ended by NUL bytes: BASIC, do, login, username, alice,
        // password, s3cret. The NULs are added as characters because a "\0" literal would append
        // nothing.
        std::string answer = mechanism + std::string(1, '\0') + "do" + '\0' + "login" + '\0' + "username" +
                             '\0' + user + '\0' + "password" + '\0' + password + '\0';
        EXPECT_LE(static_cast<int>(answer.size()), capacity);
        std::copy(answer.begin(), answer.end(), buffer);
        return static_cast<int>(answer.size());
    }
    int onAuthChallenge(uint8_t*, int, int, std::string&) override { return 0; }
    bool onSSORequest(const char*, std::vector<SSOField>&, const std::string&) override { return false; }
};

// Encodes into an oversized buffer and cuts the result to the length returned. "alice:s3cret" has
// 12 bytes, so the buffer has 44 while the Base64 text takes 16.
std::string base64(const std::string& text) {
    std::string out(2 * text.size() + 20, '\0');
    const int length = base64Encode(reinterpret_cast<const uint8_t*>(text.data()),
                                    static_cast<int>(text.size()), out.data(), static_cast<int>(out.size()));
    return out.substr(0, static_cast<size_t>(length));
}

// The CONNECT heads in what the client sent on one connection (TLS bytes after them ignored).
std::vector<std::string> connectHeads(const std::string& sent) {
    std::vector<std::string> heads;
    size_t start = 0;
    // At the end of the data the comparison meets an empty piece, which differs from "CONNECT ",
    // so the loop ends there as it does at the first TLS byte. start does not pass the end of the
    // text, so compare() cannot throw.
    while (sent.compare(start, 8, "CONNECT ") == 0) {
        const size_t end = sent.find("\r\n\r\n", start);
        // A head cut off before its blank line is left out of the result.
        if (end == std::string::npos)
            break;
        heads.push_back(sent.substr(start, end + 4 - start));
        // Skips the four bytes of the blank line, so that a second CONNECT on the same connection,
        // as in the NTLM exchange, is found at once.
        start = end + 4;
    }
    return heads;
}

// The NTLM message type of a head's authorization line; 0 when it has none.
int ntlmType(const std::string& head) {
    // The trailing blank belongs to the prefix, so the Base64 text starts right behind it. A Basic
    // authorization does not match and counts as 0.
    const std::string prefix = "Proxy-Authorization: NTLM ";
    const size_t at = head.find(prefix);
    if (at == std::string::npos)
        return 0;
    // The length is the line's end minus the line's start minus the 26 characters of the prefix,
    // which leaves the Base64 text without its CRLF.
    const std::string text = head.substr(at + prefix.size(), head.find("\r\n", at) - at - prefix.size());
    // Decoded Base64 is shorter than its text, so a buffer of the text's size is enough.
    std::vector<uint8_t> bytes(text.size());
    const int size = base64Decode(text.c_str(), bytes.data(), static_cast<unsigned>(bytes.size()));
    // An NTLM message starts with an eight-byte signature, NUL included, followed by a four-byte
    // type, hence the minimum of 12. The explicit 8 keeps the NUL in the compared string. A header
    // with an unusable message gives -1, which keeps it apart from a head without one.
    if (size < 12 || std::string(bytes.begin(), bytes.begin() + 8) != std::string("NTLMSSP\0", 8))
        return -1;
    // The type is little-endian, so its low byte is enough to tell 1, 2 and 3 apart.
    return bytes[8];
}

// The length 2 is given because the second byte is NUL, where a string built from the plain
// literal would stop. Each text after it carries its own closing NUL, and the tests compare the
// whole form byte for byte.
const std::string kBasicForm = std::string("\x01\x00", 2) + "BASIC" + '\0' + "Proxy BASIC" + '\0';
const std::string kNtlmForm = std::string("\x01\x00", 2) + "NTLM" + '\0' + "Proxy NTLM" + '\0';

// Keeps every log line written while it is installed.
class ProxyCapturedLog : public LogModule {
public:
    // The list is static and not a member, so it can still be read after the module has been taken
    // out of the logger.
    static std::vector<std::string>& lines() {
        static std::vector<std::string> kept;
        return kept;
    }
    // Takes no lock itself, because the thread that writes already holds the logger's mutex.
    void write(const std::string& line, unsigned) override { lines().push_back(line); }
    // A copy taken under the logger's lock, which writers hold.
    static std::vector<std::string> snapshot() {
        // Copying under the lock lets callers search and report lines while other threads go on
        // logging.
        ScopedLock guard(Logger::getMutex());
        return lines();
    }
};

// Fixture for a tunnel whose prompts are answered by a script and whose log output is captured. A
// test fills prompt.accounts before connecting; TearDown() later searches the log for those same
// passwords.
class ThroughProxy : public TunnelToTestAp {
protected:
    void SetUp() override {
        TunnelToTestAp::SetUp();
        {
            // The list outlives a test, so lines of the previous one have to go before this one is
            // judged.
            ScopedLock guard(Logger::getMutex());
            ProxyCapturedLog::lines().clear();
        }
        // Full level and full mask, so that the search in TearDown() also covers the most detailed
        // lines.
        Logger::getInstance()->setLevel(LOG_LEVEL_TRACE);
        Logger::getInstance()->setMask(~0u);
        Logger::getInstance()->addModule("captured", new ProxyCapturedLog);
        // Credentials left by an earlier test would be sent without asking, and the prompt counts
        // would be wrong.
        QRTPTunnel::clearProxyCredentials();
        tunnel.setAuthListener(&prompt);
    }
    void TearDown() override {
        // Capturing ends before the lines are examined; the list itself stays.
        Logger::getInstance()->addModule("captured", nullptr);
        // Nothing of the credentials reaches the log, at any level.
        for (const std::string& line : ProxyCapturedLog::snapshot()) {
            // This is a plain substring search, so a test's password has to be a text that
            // ordinary log lines do not contain.
            EXPECT_EQ(line.find("Proxy-Authorization"), std::string::npos) << line;
            for (const auto& account : prompt.accounts)
                EXPECT_EQ(line.find(account.second), std::string::npos) << line;
        }
        // Both settings are static. Left in place, they would send a later test's connect to a
        // relay that no longer exists.
        QRTPTunnel::clearProxy();
        QRTPTunnel::clearProxyCredentials();
        TunnelToTestAp::TearDown();
    }
    // Connects through the relay and checks the Access Point saw the upgrade.
    void connectVia(const RecordingRelay& relay) {
        // Calls need ASSERT_NO_FATAL_FAILURE around them, because a failed assertion in here
        // leaves this helper and not the test.
        QRTPTunnel::setProxy("127.0.0.1", relay.port());
        std::unique_ptr<SSLSocket> socket;
        try {
            socket.reset(tunnel.connect("localhost", ap->port()));
        } catch (const Ezo& error) {
            FAIL() << "Ezo " << error.toString();
        }
        ASSERT_TRUE(socket);
        // Request 0 is the first one the Access Point received, so its arrival shows that the
        // whole path was open. The socket is closed when the helper returns; the tests look at
        // recordings afterwards.
        ASSERT_TRUE(ap->received().waitForRequest(0, kProxyWaitMs));
    }
    std::string bareConnect() const {
        // The first attempt carries no authorization even when credentials are stored, so the
        // tests expect this head on the first connection.
        return "CONNECT localhost:" + std::to_string(ap->port()) + " HTTP/1.0\r\n\r\n";
    }
    std::string basicConnect(const std::string& user, const std::string& password) const {
        // For alice and s3cret the encoded text is "alice:s3cret", the user and password joined by
        // a colon as Basic requires.
        return "CONNECT localhost:" + std::to_string(ap->port()) +
               " HTTP/1.0\r\nProxy-Authorization: Basic " + base64(user + ":" + password) + "\r\n\r\n";
    }

    TestTunnel tunnel;
    ScriptedProxyPrompt prompt;
};

TEST_F(ThroughProxy, TinyproxyBasicAsksOnceAndConnects) {
    ProxyProcess proxy(ProxyProcess::Kind::TinyproxyBasic, "tinyproxy", "alice", "s3cret");
    RecordingRelay relay(proxy.getPort());
    prompt.accounts = {{"alice", "s3cret"}};
    ASSERT_NO_FATAL_FAILURE(connectVia(relay));

    ASSERT_EQ(prompt.forms.size(), 1u);
    EXPECT_EQ(prompt.forms[0], kBasicForm);
    // The prompt names the proxy's address, not a realm text from the proxy's answer.
    EXPECT_EQ(prompt.realms[0], "127.0.0.1");
    const auto sent = relay.sent();
    // One connection for the refused bare CONNECT and one for the repeat with credentials. The
    // first is compared whole, since nothing may follow its head; on the second TLS bytes follow,
    // so its heads are picked out.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], bareConnect());
    EXPECT_EQ(connectHeads(sent[1]), std::vector<std::string>{basicConnect("alice", "s3cret")});
    // The log is being watched: the proxy connect is in it.
    const std::string expected = "Connecting to server localhost:" + std::to_string(ap->port()) +
                                 " via proxy 127.0.0.1:" + std::to_string(relay.port());
    bool logged = false;
    for (const std::string& line : ProxyCapturedLog::snapshot())
        logged = logged || line.find(expected) != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(ThroughProxy, StoredNtlmCredentialsGoAsBasicToABasicOnlyProxy) {
    ProxyProcess proxy(ProxyProcess::Kind::TinyproxyBasic, "tinyproxy-ntlm", "alice", "s3cret");
    RecordingRelay relay(proxy.getPort());
    // The stored mechanism is NTLM while this proxy offers Basic: user and password must be reused
    // under the offered mechanism, without a prompt.
    QRTPTunnel::setProxyCredentials(ProxyCredentials::kNtlm, "alice", "s3cret", "");
    ASSERT_NO_FATAL_FAILURE(connectVia(relay));
    EXPECT_TRUE(prompt.forms.empty());
    const auto sent = relay.sent();
    // Stored credentials do not save the first round trip: a connection without them still comes
    // first.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(connectHeads(sent[1]), std::vector<std::string>{basicConnect("alice", "s3cret")});
}

TEST_F(ThroughProxy, SquidBasicAsksAgainAfterAWrongPassword) {
    ProxyProcess proxy(ProxyProcess::Kind::SquidBasic, "squid-basic", "bob", "right");
    RecordingRelay relay(proxy.getPort());
    prompt.accounts = {{"bob", "wrong"}, {"bob", "right"}};
    ASSERT_NO_FATAL_FAILURE(connectVia(relay)) << proxy.logs();

    ASSERT_EQ(prompt.forms.size(), 2u);
    EXPECT_EQ(prompt.forms[1], kBasicForm);
    const auto sent = relay.sent();
    // Three connections: without credentials, with the wrong password, with the right one. The
    // second is compared whole because a refused CONNECT is not followed by TLS.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], bareConnect());
    EXPECT_EQ(sent[1], basicConnect("bob", "wrong"));
    EXPECT_EQ(connectHeads(sent[2]), std::vector<std::string>{basicConnect("bob", "right")});
    // The wrong user name was forgotten; the right one is kept for the next connection.
    EXPECT_EQ(QRTPTunnel::getProxyUsername(), "bob");
}

TEST_F(ThroughProxy, SquidBasicCancelledPromptGives666) {
    ProxyProcess proxy(ProxyProcess::Kind::SquidBasic, "squid-cancel", "bob", "right");
    RecordingRelay relay(proxy.getPort());
    // The single account is wrong, so the second prompt finds none left and cancels.
    prompt.accounts = {{"bob", "wrong"}};
    QRTPTunnel::setProxy("127.0.0.1", relay.port());
    try {
        // connect() hands the socket to the caller; the delete matters just when the connect
        // unexpectedly succeeds.
        delete tunnel.connect("localhost", ap->port());
        FAIL() << "connected";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 666u);
    }
    EXPECT_EQ(prompt.forms.size(), 2u);
    // A refused user name must not stay stored, or the next connect would offer it again.
    EXPECT_EQ(QRTPTunnel::getProxyUsername(), "");
}

TEST_F(ThroughProxy, WithoutAuthListenerCredentialsNeededGivesEzo0) {
    ProxyProcess proxy(ProxyProcess::Kind::TinyproxyBasic, "tinyproxy-nolistener", "alice", "s3cret");
    // Takes back the listener that SetUp() installed. With nobody to ask, the code is 0 and not
    // the 666 of a cancelled prompt.
    tunnel.setAuthListener(nullptr);
    QRTPTunnel::setProxy("127.0.0.1", proxy.getPort());
    try {
        delete tunnel.connect("localhost", ap->port());
        FAIL() << "connected";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 0u);
    }
}

TEST_F(ThroughProxy, SquidNtlmThreeConnectsTheLastTwoOnOneConnection) {
    ProxyProcess proxy(ProxyProcess::Kind::SquidNtlm, "squid-ntlm", "", "");
    RecordingRelay relay(proxy.getPort());
    prompt.mechanism = "NTLM";
    prompt.accounts = {{"carol", "pa55"}};
    ASSERT_NO_FATAL_FAILURE(connectVia(relay)) << proxy.logs();

    ASSERT_EQ(prompt.forms.size(), 1u);
    EXPECT_EQ(prompt.forms[0], kNtlmForm);
    const auto sent = relay.sent();
    // Three CONNECTs on two connections: the bare one alone, then Type 1 and Type 3 together. NTLM
    // authenticates a connection, so the answer has to travel on the one that delivered the
    // challenge.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], bareConnect());
    const std::vector<std::string> heads = connectHeads(sent[1]);
    ASSERT_EQ(heads.size(), 2u) << sent[1];
    EXPECT_EQ(ntlmType(heads[0]), 1);
    EXPECT_EQ(ntlmType(heads[1]), 3);
    // HTTP/1.0 closes after a response by default, so both heads must ask to keep the connection.
    // The CRLF on both sides makes the search match a whole header line.
    for (const std::string& head : heads)
        EXPECT_NE(head.find("\r\nProxy-Connection: keep-alive\r\n"), std::string::npos);
}

// Answers no real proxy gives on purpose, from a scripted stand-in.
class ScriptedAnswers : public ThroughProxy {
protected:
    // Returns the code of the failed connect and keeps the error for tests that look at its
    // details. A connect that succeeds gives 1, which none of the callers expects.
    uint32_t failureOf(ScriptedProxy& proxy) {
        QRTPTunnel::setProxy("127.0.0.1", proxy.port());
        try {
            delete tunnel.connect("localhost", ap->port());
        } catch (const Ezo& error) {
            lastError = error;
            return error.getCode();
        }
        return 1;
    }
    // The head must end with CRLF, because the length line is appended directly. Length 0 tells
    // the client that no body follows.
    static ScriptedProxy::Answer status(const std::string& head, bool close = true) {
        return {head + "Content-Length: 0\r\n\r\n", close};
    }
    Ezo lastError;
};

TEST_F(ScriptedAnswers, ProxyStatusesGiveTheirErrors) {
    // The two 407 cases end alike: Digest is not a mechanism the tunnel can use, and "Basic" after
    // two blanks is not recognised. Neither may lead to a prompt.
    struct Case {
        std::string answer;
        uint32_t code;
    } cases[] = {
        {"HTTP/1.0 403 Forbidden\r\n", 5030091},
        {"HTTP/1.0 502 Bad Gateway\r\n", 5030098},
        {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=x\r\n", 5030092},
        // Exactly one blank after the colon.
        {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate:  Basic\r\n", 5030092},
    };
    for (const Case& c : cases) {
        // The lambda refers to the current case, so the proxy is created inside the loop and is
        // gone before the next case.
        ScriptedProxy proxy([&](size_t, size_t, const std::string&) { return status(c.answer); });
        EXPECT_EQ(failureOf(proxy), c.code) << c.answer;
        EXPECT_TRUE(prompt.forms.empty());
    }
}

TEST_F(ScriptedAnswers, OtherStatusCarriesStatusAndLine) {
    ScriptedProxy proxy(
        [](size_t, size_t, const std::string&) { return status("HTTP/1.1 502 Bad Gateway\r\n"); });
    EXPECT_EQ(failureOf(proxy), 5030098u);
    // The lookup gives null for a missing detail, and the string comparison after it needs a real
    // text.
    ASSERT_NE(lastError.getDetails().find("StatusCode"), nullptr);
    EXPECT_STREQ(lastError.getDetails().find("StatusCode"), "502");
    ASSERT_NE(lastError.getDetails().find("Response"), nullptr);
    EXPECT_STREQ(lastError.getDetails().find("Response"), "HTTP/1.1 502 Bad Gateway");
}

TEST_F(ScriptedAnswers, BareNtlmAfterNegotiateCountsAsFailedCredentials) {
    // A proxy that never sends a challenge: the user is asked again instead of a loop for ever.
    ScriptedProxy proxy([](size_t, size_t, const std::string&) {
        return status("HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n");
    });
    prompt.mechanism = "NTLM";
    prompt.accounts = {{"dave", "Bare-Pa55word"}};
    // The bare CONNECT gets a 407 and dave is asked for. His Type 1 message gets the same 407
    // without a challenge, which counts as a refusal, so a second prompt follows and is cancelled
    // with 666.
    EXPECT_EQ(failureOf(proxy), 666u);
    EXPECT_EQ(prompt.forms.size(), 2u);
    const auto heads = proxy.heads();
    // Heads are grouped by connection, so heads[1][0] is the first one on the second connection.
    // The cancelled prompt comes before a third would be opened.
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(ntlmType(heads[1][0]), 1);
}

std::string challengeLine(const std::vector<uint8_t>& message) {
    // Sized like the buffer in base64(), with room beyond the one third that Base64 adds. The line
    // ends with CRLF so that status() can append to it.
    std::string out(2 * message.size() + 20, '\0');
    const int length = base64Encode(message.data(), static_cast<int>(message.size()), out.data(),
                                    static_cast<int>(out.size()));
    return "Proxy-Authenticate: NTLM " + out.substr(0, static_cast<size_t>(length)) + "\r\n";
}

// squid's fake helper's challenge (its target name field points outside the message).
const std::string kFakeChallenge =
    "Proxy-Authenticate: NTLM TlRMTVNTUAACAAAACQAJAK6qqqoHggigCBWtZdU5M4QAAAAAAAA6AFdPUktHUk9VUA==\r\n";

TEST_F(ScriptedAnswers, ChallengeSteps) {
    std::vector<uint8_t> notAChallenge(32, 0);
    // Eight characters include the literal's closing NUL, which completes the signature. Type 3
    // instead of 2 then makes a well-formed message that is not a challenge.
    std::copy_n("NTLMSSP", 8, notAChallenge.begin());
    notAChallenge[8] = 3;
    // Text that cannot be decoded and a message that is too short give 5030096; a readable message
    // of the wrong type gives 5030097.
    struct Case {
        std::string challenge;
        uint32_t code;
    } cases[] = {
        {"Proxy-Authenticate: NTLM !!!!not-base64!!!!\r\n", 5030096},
        {challengeLine({'N', 'T', 'L', 'M', 'S'}), 5030096}, // fewer than 10 bytes
        // No answer to give: fail, never go around the configured proxy.
        {challengeLine(notAChallenge), 5030097},
    };
    for (const Case& c : cases) {
        ScriptedProxy proxy([&](size_t connection, size_t, const std::string&) {
            // The first connection carries the bare CONNECT and is told to use NTLM. The next one
            // carries Type 1 and gets the case's challenge, left open so that an answer could
            // follow on it.
            if (connection == 0)
                return status("HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n");
            return status("HTTP/1.0 407 Proxy Authentication Required\r\n" + c.challenge, false);
        });
        // Set again for each case, so that a failure in the previous one has no influence on the
        // account used here.
        QRTPTunnel::setProxyCredentials(ProxyCredentials::kNtlm, "erin", "pw", "LAB");
        EXPECT_EQ(failureOf(proxy), c.code) << c.challenge;
        EXPECT_TRUE(prompt.forms.empty());
        EXPECT_TRUE(ap->connections().empty());
    }
}

TEST_F(ScriptedAnswers, ChallengeWithoutLengthStartsOverOnceThenFails) {
    ScriptedProxy proxy([](size_t, size_t, const std::string& head) -> ScriptedProxy::Answer {
        // The added CRLF ends the head, and the body follows without a stated length. Its end
        // shows just by the close, so this connection cannot carry the Type 3 answer.
        if (ntlmType(head) == 1)
            return {"HTTP/1.0 407 Proxy Authentication Required\r\n" + kFakeChallenge + "\r\nbody", true};
        return status("HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n");
    });
    QRTPTunnel::setProxyCredentials(ProxyCredentials::kNtlm, "erin", "pw", "");
    EXPECT_EQ(failureOf(proxy), 5030097u);
    const auto heads = proxy.heads();
    // Four connections with one head each: bare, Type 1, bare, Type 1. After the second useless
    // challenge the tunnel gives up with 5030097.
    ASSERT_EQ(heads.size(), 4u);
    for (size_t i = 0; i < heads.size(); ++i) {
        ASSERT_EQ(heads[i].size(), 1u);
        EXPECT_EQ(ntlmType(heads[i][0]), i % 2 == 0 ? 0 : 1);
    }
}

TEST_F(ScriptedAnswers, ChallengeBodyIsReadBeforeTheAnswerOnTheSameConnection) {
    ScriptedProxy proxy([](size_t, size_t, const std::string& head) -> ScriptedProxy::Answer {
        // The nine bytes of "body-text" match the stated length and the connection stays open.
        // Left unread, they would be taken for the start of the next status line.
        if (ntlmType(head) == 1)
            return {"HTTP/1.0 407 Proxy Authentication Required\r\n" + kFakeChallenge +
                        "Content-Length: 9\r\n\r\nbody-text",
                    false};
        if (ntlmType(head) == 3)
            return {"HTTP/1.0 403 Forbidden\r\n\r\n", true};
        return status("HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n");
    });
    QRTPTunnel::setProxyCredentials(ProxyCredentials::kNtlm, "erin", "pw", "");
    // The 403 proves the Type 3 head was read cleanly after the body.
    EXPECT_EQ(failureOf(proxy), 5030091u);
    const auto heads = proxy.heads();
    // The bare CONNECT has its own connection; Type 1 and Type 3 share the second, with the body
    // read between them.
    ASSERT_EQ(heads.size(), 2u);
    ASSERT_EQ(heads[1].size(), 2u);
    EXPECT_EQ(ntlmType(heads[1][1]), 3);
}

} // namespace
