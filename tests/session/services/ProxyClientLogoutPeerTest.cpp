// test-label: peer
// Ending the web session on an Access Point: the HTTPS request a real TLS server (openssl
// s_server) receives, its cookies, the answers, a proxy that keeps asking for credentials, and
// the session cookies forgotten whatever the outcome.
#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/system/RegistryUtilities.h"
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/peers/HttpsTestCertificates.h"
#include "fixtures/peers/OpensslServer.h"
#include "fixtures/servers/LoopbackListener.h"
#include "fixtures/servers/ScriptedProxy.h"
#include "qrtp/tunnel/ProxyAuthListener.h"
#include "qrtp/tunnel/QRTPTunnel.h"
#include "session/support/SessionServicesFixture.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace {

using servicestest::SessionServicesFixture;

// Calls ProxyClient's logout against a local TLS server, a port without a listener, or a scripted
// proxy, and checks the request, the resulting error and which cookies remain. The fixture clears
// the proxy environment, registers its own CA and fills the cookie store before it builds the
// client, then restores the environment afterwards. Cookies and the proxy prompt live in
// process-wide objects, so they are reset around each test. The logout helper turns a thrown Ezo
// into an Outcome that the tests can compare.
constexpr const char* kHost = "localhost";
// The first two cookies make up the session and must be gone after a logout; portal stands for an
// unrelated cookie that must survive it.
constexpr const char* kCookies = "ZOSID=s3ss10n; ZOAK=acc3ss; portal=keep";
const char* const kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy",
                                       "ALL_PROXY",   "no_proxy",    "NO_PROXY"};

// A code of 0 means that nothing was thrown; status is also empty when an error carries no such
// detail.
struct Outcome {
    uint32_t code = 0;
    std::string status; // the error's "status" detail
};

class Logout : public SessionServicesFixture {
protected:
    void SetUp() override {
        for (const char* name : kProxyVariables) {
            const char* value = std::getenv(name);
            // An unset variable is kept as nullopt, apart from one set to "", so that TearDown can
            // unset it again instead of leaving it empty.
            saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        certificates.emplace(root.path() + "/certs");
        const std::string ca = certificates->caFile();
        ASSERT_EQ(writeRegistryString(platform::HKEY_CURRENT_USER, "Software\\Tarnhollow\\Ambrel",
                                      "ExtraCAFile", ca.c_str(), static_cast<int>(ca.size() + 1)),
                  0);
        QRTPTunnel::clearCookies();
        QRTPTunnel::storeCookies(kHost, kCookies);
        makeClient();
    }
    void TearDown() override {
        // The prompt may capture a test's local variables by reference, so it must not outlive
        // that test in the singleton.
        ProxyAuthListener::getInstance()->setPrompt(nullptr);
        QRTPTunnel::clearCookies();
        client.reset();
        for (const auto& [name, value] : saved)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
    }

    Outcome logout(uint16_t port) {
        Outcome outcome;
        try {
            client->logout(kHost, port);
        } catch (const Ezo& error) {
            outcome.code = error.getCode();
            const char* status = error.getDetails().find("status");
            outcome.status = status != nullptr ? status : "";
        }
        return outcome;
    }

    // Runs the logout against s_server and answers its request with response once it is in.
    Outcome logoutAnsweredWith(OpensslServer& server, const std::string& response) {
        Outcome outcome;
        // The logout blocks until it is answered, so it runs on a second thread while this one
        // plays the server's part. Outcome is read only after join, which makes the unlocked write
        // to it sound.
        std::thread caller([&] { outcome = logout(server.port()); });
        const bool requested = server.waitForOutput("\r\n\r\n");
        server.type(response);
        caller.join();
        // Checked after join, not right after the wait: the thread is joined even if no request
        // arrived, and the message can show the whole server output.
        EXPECT_TRUE(requested) << server.output();
        return outcome;
    }

    std::optional<HttpsTestCertificates> certificates;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// The request head as the server printed it.
std::string requestHead(const std::string& output) {
    const size_t start = output.find("GET ");
    // When no GET was printed, start is npos, this search also gives npos, and the result is an
    // empty head.
    const size_t end = output.find("\r\n\r\n", start);
    // The + 2 keeps the CRLF of the last header, so a search for "\r\nName: value\r\n" also
    // matches a header at the very end.
    return start == std::string::npos || end == std::string::npos ? ""
                                                                  : output.substr(start, end - start + 2);
}

struct AnswerCase {
    const char* name;
    const char* response;
    uint32_t code;
    const char* status;
};

// A status other than 200 gives the same code in these cases, and only the status detail tells 500
// from 404.
const AnswerCase kAnswerCases[] = {
    {"Ok", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, ""},
    {"ServerError", "HTTP/1.1 500 Broken\r\nContent-Length: 0\r\n\r\n", 5030044, "500"},
    {"NotFound", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 5030044, "404"},
};

class LogoutAnswer : public Logout, public testing::WithParamInterface<AnswerCase> {};

TEST_P(LogoutAnswer, SendsTheRequestWithTheCookiesAndForgetsTheSession) {
    OpensslServer server({"-cert", certificates->certificate("good"), "-key", certificates->key("good")});
    ASSERT_TRUE(server.start());
    const Outcome outcome = logoutAnsweredWith(server, GetParam().response);

    EXPECT_EQ(outcome.code, GetParam().code);
    EXPECT_EQ(outcome.status, GetParam().status);
    const std::string head = requestHead(server.output());
    EXPECT_EQ(head.substr(0, head.find("\r\n") + 2), "GET /zo/logout HTTP/1.1\r\n");
    EXPECT_NE(head.find("\r\nCookie: ZOSID=s3ss10n; ZOAK=acc3ss; portal=keep\r\n"), std::string::npos)
        << head;
    EXPECT_NE(head.find("\r\nUser-Agent: Ambrel/9.1.0.100\r\n"), std::string::npos) << head;
    // Holds for the 500 and 404 answers too: the session is forgotten locally even when the server
    // reports a failure.
    EXPECT_EQ(QRTPTunnel::getCookies(kHost), "portal=keep");
}

INSTANTIATE_TEST_SUITE_P(Answers, LogoutAnswer, testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A loopback port where nothing listens any more.
uint16_t closedPort() {
    // The listener goes out of scope on return, after its port number has been read.
    LoopbackListener listener;
    return listener.port();
}

TEST_F(Logout, NoServerStillForgetsTheSession) {
    EXPECT_EQ(logout(closedPort()).code, 5030041u);
    EXPECT_EQ(QRTPTunnel::getCookies(kHost), "portal=keep");
}

TEST_F(Logout, ProxyAskingFourTimesMeansFourSendsThenFailure) {
    proxytest::ScriptedProxy proxy([](size_t, size_t, const std::string&) {
        return proxytest::ScriptedProxy::Answer{"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                                "Proxy-Authenticate: Basic realm=\"x\"\r\n"
                                                "Content-Length: 0\r\n\r\n",
                                                true};
    });
    setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    std::vector<std::string> forms;
    // The buffer serves both ways: it arrives with the form, which is copied first, and is then
    // overwritten with the answer, whose length is returned.
    ProxyAuthListener::getInstance()->setPrompt([&](uint8_t* buffer, int length, int, const std::string&) {
        forms.emplace_back(reinterpret_cast<const char*>(buffer), length);
        // NUL-separated fields; sizeof also counts the literal's final NUL, which ends "pw",
        // giving 6 + 9 + 8 + 9 + 3 = 35 bytes.
        static const char kAnswer[] = "BASIC\0username\0someone\0password\0pw";
        std::memcpy(buffer, kAnswer, sizeof kAnswer);
        return static_cast<int>(sizeof kAnswer);
    });

    const Outcome outcome = logout(443);

    EXPECT_EQ(outcome.code, 5030044u);
    EXPECT_EQ(outcome.status, "407");
    // The first send needs no prompt and each of the three answers leads to one more, so the
    // fourth 407 is final and is not prompted for.
    ASSERT_EQ(forms.size(), 3u);
    for (const std::string& form : forms) {
        EXPECT_NE(form.find("BASIC"), std::string::npos);
        EXPECT_EQ(form.find("NTLM"), std::string::npos);
    }
    // Each send first asks without credentials; what it adds after the 407 is the library's.
    size_t sends = 0;
    // A CONNECT that already carries Proxy-Authorization is a follow-up within the same send, so
    // it is left out of the count.
    for (const auto& connection : proxy.heads())
        for (const std::string& head : connection)
            if (head.rfind("CONNECT localhost:443 ", 0) == 0 &&
                head.find("Proxy-Authorization") == std::string::npos)
                ++sends;
    EXPECT_EQ(sends, 4u);
    EXPECT_EQ(QRTPTunnel::getCookies(kHost), "portal=keep");
}

TEST_F(Logout, CookiesStayOutOfTheLog) {
    RecordedLogLines lines;
    logout(closedPort());
    EXPECT_EQ(lines.all().find("s3ss10n"), std::string::npos);
    EXPECT_EQ(lines.all().find("acc3ss"), std::string::npos);
}

struct UrlCase {
    uint16_t port;
    const char* url;
};

class LogoutUrl : public Logout, public testing::WithParamInterface<UrlCase> {};

TEST_P(LogoutUrl, NamesThePortOnlyWhenNotTheStandardOne) {
    RecordedLogLines lines;
    // Nothing listens there: the request fails at once, wherever the Access Point is.
    setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(closedPort())).c_str(), 1);
    logout(GetParam().port);
    EXPECT_NE(lines.all().find(std::string("Expired the session cookies of ") + GetParam().url + "\n"),
              std::string::npos)
        << lines.all();
}

const UrlCase kUrlCases[] = {{443, "https://localhost"}, {4100, "https://localhost:4100"}};

INSTANTIATE_TEST_SUITE_P(Ports, LogoutUrl, testing::ValuesIn(kUrlCases),
                         [](const auto& info) { return std::to_string(info.param.port); });

} // namespace
