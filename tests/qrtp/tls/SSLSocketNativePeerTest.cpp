// test-label: peer
// The TLS socket against a real `openssl s_server` (and against our own TLS server where a test
// needs to see single records), with certificates of a test authority made for the run.
#include "qrtp/tls/SSLSocketNative.h"

#include "base/ezo/Ezo.h"
#include "base/log/LogModule.h"
#include "base/log/Logger.h"
#include "base/net/HostAddressCache.h"
#include "base/system/RegistryUtilities.h"
#include "base/text/SystemErrorText.h"
#include "fixtures/peers/OpensslServer.h"
#include "platform/files/Paths.h"
#include "platform/net/EventWaker.h"
#include "platform/net/Socket.h"
#include "platform/system/Text.h"
#include "platform/tls/TlsServerConnection.h"
#include "platform/tls/TlsServerContext.h"
#include "qrtp/tls/ClientCertListener.h"
#include "qrtp/tls/QRTPIOSSLImpl.h"
#include "qrtp/tunnel/HttpResponse.h"
#include "testap/TestPki.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the TLS client socket through real connections on loopback addresses and checks what both
// ends saw. serve() starts an s_server process with a certificate from the shared TestPki; the
// test then compares the socket's results with the text that process printed. RecordingListener
// answers the socket's certificate questions and keeps what it was asked, while OwnServer replaces
// s_server where the server side must count records or send chosen ones. The settings key and the
// certificate store folder outlive a single test, so SetUp() restores trust in the test authority
// and empties the store before a body runs.
constexpr const char* kSettingsKey = "Software\\Tarnhollow\\Ambrel";
// A bound on every wait, so a fault fails the test instead of hanging it; never a timing.
constexpr int kPatienceMs = 30000;

using testap::TestPki;

// Answers the socket's certificate questions as the test sets it up, and remembers them.
class RecordingListener : public ClientCertListener {
public:
    std::optional<std::string> choice; // the name to choose; none: present no certificate
    // Left unchanged, a certificate that passes the checks is enough to connect, so tests about
    // client certificates need not set it.
    ServerCertificateAnswer answer = ServerCertificateAnswer::AcceptIfVerified;

    // Both callbacks append to this one list, which is what lets a test compare their order; the
    // counts and offers alone could not show it.
    std::vector<std::string> questions;           // "validate" and "choose", in the order asked
    std::vector<std::vector<std::string>> offers; // the names of every question, UTF-8
    int validations = 0;
    uint32_t status = 0xFFFFFFFF;
    std::string host;
    std::string subject;
    // Starts at -1 so that a validation that never ran cannot pass for one that was given 0.
    int flags = -1;

    // Walks the list up to its null end, records every name even when none is to be chosen, and
    // returns the caller's own pointer rather than a copy. The result is null when choice is empty
    // or matches nothing; with equal names the last one wins.
    const char16_t* chooseClientCertificate(const char16_t* const* names) override {
        std::vector<std::string> offered;
        const char16_t* chosen = nullptr;
        for (const char16_t* const* name = names; *name != nullptr; ++name) {
            // A name that cannot be converted is recorded as "?", so the offer keeps its length
            // and the failure shows up in the comparison.
            offered.push_back(platform::utf16ToAnsi(std::u16string_view(*name)).value_or("?"));
            if (choice && offered.back() == *choice)
                chosen = *name;
        }
        offers.push_back(offered);
        questions.push_back("choose");
        return chosen;
    }

    // Copies the verdict and the subject out as plain values, because the tests read them after
    // connect() has returned and the certificate reference is only at hand during this call.
    ServerCertificateAnswer validateServerCertificate(const platform::TlsPeerCertificate& certificate,
                                                      const char* name, int checks) override {
        ++validations;
        questions.push_back("validate");
        status = certificate.verificationStatus();
        host = name;
        subject = certificate.certificate().subject();
        flags = checks;
        return answer;
    }
};

// Collects the logger's lines at DEBUG level while it lives.
class CapturedLog : public LogModule {
public:
    // Borrows the vector; the Scope below owns it and must outlive the module's registration.
    explicit CapturedLog(std::vector<std::string>* lines) : lines(lines) {}
    void write(const std::string& line, unsigned) override { lines->push_back(line); }

    struct Scope {
        // The level is raised before the module is added, so debug lines are already let through
        // when capturing begins.
        Scope() {
            Logger::getInstance()->setLevel(LOG_LEVEL_DEBUG);
            Logger::getInstance()->addModule("capture", new CapturedLog(&lines));
        }
        // Takes the module out before the lines member is destroyed, since the module writes
        // through a pointer to it. The level then goes to 0, not to whatever it was before the
        // scope.
        ~Scope() {
            Logger::getInstance()->addModule("capture", nullptr);
            Logger::getInstance()->setLevel(0);
        }
        // Matches any part of a line, so prefixes the logger may add do not matter.
        bool has(const std::string& text) const {
            for (const std::string& line : lines) {
                if (line.find(text) != std::string::npos)
                    return true;
            }
            return false;
        }
        std::vector<std::string> lines;
    };

private:
    std::vector<std::string>* lines;
};

// Reads until a line end, skipping records without application data.
std::string receiveLine(SSLSocket& socket) {
    std::string line;
    // The bound covers skipped records as well as bytes, so a peer that keeps sending records
    // without data ends in "<too many calls>" instead of an endless loop.
    for (int calls = 0; calls < 10000; ++calls) {
        char byte = 0;
        // One byte per call leaves whatever follows the line end unread for the next receive; a
        // larger buffer could swallow part of the next line.
        const int got = socket.recv(&byte, 1);
        if (got == -2)
            continue;
        // Puts the odd result into the returned text, so the comparison that fails shows it: "hel"
        // followed by a result of -1 gives "hel<-1>".
        if (got != 1)
            return line + "<" + std::to_string(got) + ">";
        line += byte;
        if (byte == '\n')
            return line;
    }
    return line + "<too many calls>";
}

// Waits at most the test's patience for a blocked receive, rather than the socket's 120 s.
void limitWaits(int socket) {
    // Must follow a successful connect(), as it needs the open descriptor, and must come after any
    // check of the default time-outs, which it overwrites.
    platform::setSocketTimeouts(socket, kPatienceMs, kPatienceMs);
}

// Reads one time-out back from the kernel, with SO_RCVTIMEO or SO_SNDTIMEO as option. 120 s comes
// back as tv_sec 120 and tv_usec 0, which gives 120000; -1 means the option could not be read.
int timeoutMs(int socket, int option) {
    timeval value{};
    socklen_t size = sizeof value;
    if (getsockopt(socket, SOL_SOCKET, option, &value, &size) != 0)
        return -1;
    return static_cast<int>(value.tv_sec * 1000 + value.tv_usec / 1000);
}

// Puts the HostAddressCache's system resolver back however a test ends.
struct ResolverGuard {
    // Has to exist before the connect() that should use the replacement resolver, and stay in
    // scope until the last one.
    explicit ResolverGuard(HostAddressCache::Resolver resolver) { HostAddressCache::setResolver(resolver); }
    ~ResolverGuard() { HostAddressCache::setResolver(nullptr); }
};

// Ignores the host name and gives the same two addresses in the same order each time, so any
// change of order seen in a test comes from the code that uses the list.
int twoLoopbackAddresses(const std::string&, uint16_t port, std::vector<platform::Ipv4Endpoint>& out) {
    out.clear();
    for (const char* text : {"127.0.0.1", "127.0.0.2"}) {
        // The port arrives in host byte order and is stored in network byte order, like the ports
        // the tests convert with ntohs().
        platform::Ipv4Endpoint endpoint{0, htons(port)};
        platform::parseIpv4(text, endpoint.address);
        out.push_back(endpoint);
    }
    return 0;
}

class SSLSocketNativePeerTest : public testing::Test {
protected:
    // The parameterised suites inherit this, so gtest runs it again for each of them and the
    // authority is made anew; the static members are only valid between this call and the matching
    // tear-down.
    static void SetUpTestSuite() {
        pki = new TestPki(platform::Paths::root() + "/pki");
        good = pki->goodServer();
    }
    // Clears the pointer after deleting, as the next suite that derives from this fixture assigns
    // it again. The release() here is balanced by the initialize() in the next SetUp().
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
        SSLSocketNative::release();
    }

    // Undoes what an earlier test left behind: one of them removes the trust setting and another
    // releases the socket library, and neither relies on its own clean-up when an assertion ends
    // it early.
    void SetUp() override {
        trustTestAuthority(true);
        // The "MY" store starts empty in every test.
        std::error_code ignored;
        // Removal errors are ignored through the error code, but opening the folder has no such
        // argument and throws if the folder does not exist.
        for (const auto& file :
             std::filesystem::directory_iterator(platform::Paths::certificateStoreFolder()))
            std::filesystem::remove(file.path(), ignored);
    }

    static void trustTestAuthority(bool trusted) {
        // The length passed includes the terminating null character, hence the size plus one.
        if (trusted) {
            ASSERT_EQ(writeRegistryString(platform::HKEY_CURRENT_USER, kSettingsKey, "ExtraCAFile",
                                          pki->caFile().c_str(), static_cast<int>(pki->caFile().size() + 1)),
                      0);
        } else {
            deleteRegistryTree(platform::HKEY_CURRENT_USER, kSettingsKey);
        }
        // Comes after the setting was changed, so that the socket library starts from the new
        // value. An ASSERT here leaves only this helper; the calling test goes on with the failure
        // recorded.
        ASSERT_TRUE(SSLSocketNative::initialize());
    }

    // Starts a server with the given identity; the extra arguments go after the certificate and
    // key. The caller must keep the returned object as long as the connection is needed, since it
    // owns the server.
    static std::unique_ptr<OpensslServer> serve(const TestPki::Issued& server,
                                                std::vector<std::string> more = {},
                                                const std::string& address = "127.0.0.1") {
        std::vector<std::string> arguments = {"-cert", server.certificateFile, "-key", server.keyFile};
        arguments.insert(arguments.end(), more.begin(), more.end());
        auto peer = std::make_unique<OpensslServer>(arguments, address);
        // EXPECT rather than ASSERT, because a function that returns a value cannot use gtest's
        // fatal checks. The server's output is added to explain a failed start.
        EXPECT_TRUE(peer->start()) << peer->output();
        return peer;
    }

    static std::string storeFolder() { return platform::Paths::certificateStoreFolder(); }

    static TestPki* pki;
    static TestPki::Issued good;
};

TestPki* SSLSocketNativePeerTest::pki = nullptr;
TestPki::Issued SSLSocketNativePeerTest::good;

TEST_F(SSLSocketNativePeerTest, GoodCertificateConnectsAndDataFlowsBothWays) {
    // The server name and second certificate make s_server look at the name the client sends and
    // print it, which the wait for "Hostname in TLS extension" below depends on.
    auto server =
        serve(good, {"-servername", "localhost", "-cert2", good.certificateFile, "-key2", good.keyFile});
    SSLSocketNative socket(nullptr);
    ASSERT_EQ(socket.connect("localhost", server->port()), 0);
    EXPECT_TRUE(socket.isSecure());
    ASSERT_GE(socket.socket(), 0);
    // Both directions are read before limitWaits() shortens them to 30 s; after that call the
    // defaults could no longer be seen.
    EXPECT_EQ(timeoutMs(socket.socket(), SO_RCVTIMEO), 120000);
    EXPECT_EQ(timeoutMs(socket.socket(), SO_SNDTIMEO), 120000);
    limitWaits(socket.socket());
    EXPECT_TRUE(server->waitForOutput("Hostname in TLS extension: \"localhost\"")) << server->output();

    QRTPIOSSLImpl io(&socket);
    const std::string up = "hello from the client\n";
    EXPECT_EQ(io.write(reinterpret_cast<const uint8_t*>(up.data()), static_cast<int>(up.size())),
              static_cast<int>(up.size()));
    EXPECT_TRUE(server->waitForOutput(up)) << server->output();

    // The trailing line end matters: it completes the typed line and is what receiveLine() stops
    // at.
    ASSERT_TRUE(server->type("hello from the server\n"));
    EXPECT_EQ(receiveLine(socket), "hello from the server\n");
    EXPECT_FALSE(socket.hasPendingData());

    ASSERT_TRUE(server->type("through the interface\n"));
    std::string down;
    uint8_t buffer[64];
    // Data may come in several pieces and records without data give -2, so the loop collects until
    // the line end. Any other result below 1 fails at once, which keeps a closed connection from
    // looping.
    while (down.find('\n') == std::string::npos) {
        const int got = io.read(buffer, sizeof buffer);
        if (got == -2)
            continue;
        ASSERT_GT(got, 0);
        down.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
    }
    EXPECT_EQ(down, "through the interface\n");
    EXPECT_EQ(socket.close(), 0);
    EXPECT_EQ(socket.socket(), -1);
    EXPECT_EQ(socket.send("x", 1), -1) << "nothing is sent on a closed socket";
}

TEST_F(SSLSocketNativePeerTest, AnAddressAsHostIsCheckedAgainstTheCertificateAndSendsNoServerName) {
    // Uses the same name arguments as the test with "localhost", so that the missing output line
    // means that no name was sent and not that the server would not print it.
    auto server =
        serve(good, {"-servername", "localhost", "-cert2", good.certificateFile, "-key2", good.keyFile});
    SSLSocketNative socket(nullptr);
    ASSERT_EQ(socket.connect("127.0.0.1", server->port()), 0);
    limitWaits(socket.socket());
    ASSERT_EQ(socket.send("ping\n", 5), 5);
    // Seeing the data proves that the handshake is over and its output is there; searching for the
    // missing line any earlier could succeed just because nothing was printed yet.
    ASSERT_TRUE(server->waitForOutput("ping\n")) << server->output();
    EXPECT_EQ(server->output().find("Hostname in TLS extension"), std::string::npos);
}

struct CertificateCase {
    const char* name;
    // A function instead of a finished certificate, because the table is built before
    // SetUpTestSuite() has made the TestPki. The test body calls it once pki exists.
    std::function<TestPki::Issued(TestPki&)> issue;
    const char* host;
    uint32_t status;                  // the socket's verdict
    const char* listen = "127.0.0.1"; // where the server listens
};

// Inherits the fixture's set-up along with the parameter, so a row can use pki, serve() and an
// empty certificate store like any other test.
class ServerCertificateChecks : public SSLSocketNativePeerTest,
                                public testing::WithParamInterface<CertificateCase> {};

TEST_P(ServerCertificateChecks, WithoutListenerOnlyAValidCertificateConnects) {
    const CertificateCase& row = GetParam();
    auto server = serve(row.issue(*pki), {}, row.listen);
    SSLSocketNative socket(nullptr);
    const int result = socket.connect(row.host, server->port());
    if (row.status == platform::kCertificateValid) {
        EXPECT_EQ(result, 0);
    } else {
        EXPECT_EQ(result, -1) << "a certificate that fails a check is never accepted silently";
        // Checked besides the result, since a socket that reports failure yet keeps its descriptor
        // would still look connected to a caller.
        EXPECT_EQ(socket.socket(), -1);
    }
}

TEST_P(ServerCertificateChecks, TheListenerGetsTheVerdictAndDecides) {
    const CertificateCase& row = GetParam();
    auto server = serve(row.issue(*pki), {}, row.listen);
    // One server process takes all three connections in turn, so each round has to end its
    // connection before the next one begins.
    for (const ServerCertificateAnswer answer :
         {ServerCertificateAnswer::Refuse, ServerCertificateAnswer::AcceptIfVerified,
          ServerCertificateAnswer::AcceptDespiteFailure}) {
        SCOPED_TRACE(static_cast<int>(answer));
        RecordingListener listener;
        listener.answer = answer;
        SSLSocketNative socket(&listener);
        // A refusal is reported by throwing with code 666, while a certificate that merely failed
        // its checks makes connect() return -1; callers can tell the two apart.
        if (answer == ServerCertificateAnswer::Refuse) {
            try {
                socket.connect(row.host, server->port());
                ADD_FAILURE() << "a refused certificate must throw";
            } catch (const Ezo& error) {
                EXPECT_EQ(error.getCode(), 666u);
            }
        } else {
            // Only an explicit acceptance lets a certificate that failed a check through.
            const bool connects = row.status == platform::kCertificateValid ||
                                  answer == ServerCertificateAnswer::AcceptDespiteFailure;
            EXPECT_EQ(socket.connect(row.host, server->port()), connects ? 0 : -1);
        }
        // Compares two truths: an open descriptor must go with a send of both bytes, and -1 as
        // descriptor with a send that fails. It holds for rounds that connect and rounds that do
        // not.
        EXPECT_EQ(socket.socket() >= 0, socket.send("x\n", 2) == 2) << "connected exactly when usable";
        // Exactly one question per connection, asked even when the certificate is valid; a good
        // verdict does not bypass the listener.
        EXPECT_EQ(listener.validations, 1);
        EXPECT_EQ(listener.status, row.status);
        EXPECT_EQ(listener.host, row.host);
        EXPECT_EQ(listener.flags, 0);
        EXPECT_NE(listener.subject.find("O=Ambrel Test"), std::string::npos) << listener.subject;
        socket.close();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, ServerCertificateChecks,
    testing::Values(
        CertificateCase{"Good", [](TestPki& pki) { return pki.goodServer(); }, "localhost",
                        platform::kCertificateValid},
        CertificateCase{"WrongHost", [](TestPki& pki) { return pki.wrongHostServer(); }, "localhost",
                        platform::kCertificateNameMismatch},
        CertificateCase{"UnknownAuthority", [](TestPki& pki) { return pki.unknownCaServer(); }, "localhost",
                        platform::kCertificateUntrustedRoot},
        CertificateCase{
            "ClientUsageOnly",
            [](TestPki& pki) { return pki.issueServer("client-usage", {"localhost"}, {}, {"clientAuth"}); },
            "localhost", platform::kCertificateWrongUsage},
        CertificateCase{
            "CodeSigningAndMailUsagesOnly",
            [](TestPki& pki) {
                return pki.issueServer("code-usage", {"localhost"}, {}, {"codeSigning", "emailProtection"});
            },
            "localhost", platform::kCertificateWrongUsage},
        CertificateCase{"MicrosoftServerGatedCrypto",
                        [](TestPki& pki) { return pki.issueServer("ms-sgc", {"localhost"}, {}, {"msSGC"}); },
                        "localhost", platform::kCertificateValid},
        CertificateCase{"NetscapeServerGatedCrypto",
                        [](TestPki& pki) { return pki.issueServer("ns-sgc", {"localhost"}, {}, {"nsSGC"}); },
                        "localhost", platform::kCertificateValid},
        CertificateCase{"NoKeyUsageExtension",
                        [](TestPki& pki) { return pki.issueServer("no-eku", {"localhost"}, {}, {}); },
                        "localhost", platform::kCertificateValid},
        CertificateCase{"AddressNotNamed", [](TestPki& pki) { return pki.goodServer(); }, "127.0.0.2",
                        platform::kCertificateNameMismatch, "0.0.0.0"}),
    [](const testing::TestParamInfo<CertificateCase>& info) { return std::string(info.param.name); });

TEST_F(SSLSocketNativePeerTest, TheExtraAuthorityFileIsWhatMakesTheTestAuthorityTrusted) {
    // Not undone at the end of the test; the next SetUp() writes the setting again.
    trustTestAuthority(false);
    auto server = serve(good);
    SSLSocketNative plain(nullptr);
    EXPECT_EQ(plain.connect("localhost", server->port()), -1);
    RecordingListener listener;
    listener.answer = ServerCertificateAnswer::AcceptDespiteFailure;
    // The second connection shows why the first failed: the listener receives the untrusted-root
    // verdict, and its explicit acceptance lets the same server through.
    SSLSocketNative asking(&listener);
    EXPECT_EQ(asking.connect("localhost", server->port()), 0);
    EXPECT_EQ(listener.status, platform::kCertificateUntrustedRoot);
}

TEST_F(SSLSocketNativePeerTest, RequestedClientCertificatesAreOfferedInNameOrder) {
    // File order differs from name order; the other authority's and a server-only certificate
    // do not qualify.
    pki->issueClient("a-zulu", "zulu", "Zulu", storeFolder());
    pki->issueClient("b-alpha", "alpha", "Alpha", storeFolder());
    // The final argument has the certificate issued by the other authority. It is fit for client
    // use, so only its issuer can keep it out of the offer.
    pki->issueClient("c-other", "other", "Other", storeFolder(), {"clientAuth"}, true);
    pki->issueClient("d-server", "server-only", "Server only", storeFolder(), {"serverAuth"});
    // -Verify makes s_server insist on a client certificate, and -CAfile names the authority whose
    // certificates it accepts.
    auto server = serve(good, {"-Verify", "1", "-CAfile", pki->caFile()});

    RecordingListener listener;
    listener.choice = "Zulu";
    SSLSocketNative socket(&listener);
    ASSERT_EQ(socket.connect("localhost", server->port()), 0);
    limitWaits(socket.socket());
    ASSERT_EQ(listener.offers.size(), 1u);
    // Zulu was stored first under "a-zulu" and still comes second, so the order follows the names
    // and not the files. Choosing "Zulu" then also shows that the choice is used rather than the
    // first entry.
    EXPECT_EQ(listener.offers[0], (std::vector<std::string>{"Alpha", "Zulu"}));
    EXPECT_EQ(listener.questions, (std::vector<std::string>{"validate", "choose"}))
        << "the server is judged before the client says who it is";
    // connect() can succeed before the server has judged the certificate. Data that arrives proves
    // it was accepted, and that the subject line is already in the output.
    ASSERT_EQ(socket.send("chosen\n", 7), 7);
    ASSERT_TRUE(server->waitForOutput("chosen\n")) << server->output();
    EXPECT_NE(server->output().find("subject=O = Ambrel Test, CN = zulu"), std::string::npos)
        << server->output();
}

TEST_F(SSLSocketNativePeerTest, WithoutListenerTheFirstCertificateByNameIsPresented) {
    pki->issueClient("a-zulu", "zulu", "Zulu", storeFolder());
    pki->issueClient("b-alpha", "alpha", "Alpha", storeFolder());
    // The store holds the same two certificates as in the test with a choice, but with no listener
    // to ask, the first in name order, alpha, has to go out.
    auto server = serve(good, {"-Verify", "1", "-CAfile", pki->caFile()});
    SSLSocketNative socket(nullptr);
    ASSERT_EQ(socket.connect("localhost", server->port()), 0);
    limitWaits(socket.socket());
    ASSERT_EQ(socket.send("first\n", 6), 6);
    ASSERT_TRUE(server->waitForOutput("first\n")) << server->output();
    EXPECT_NE(server->output().find("subject=O = Ambrel Test, CN = alpha"), std::string::npos)
        << server->output();
}

TEST_F(SSLSocketNativePeerTest, ChoosingNoCertificateContinuesWithoutOne) {
    pki->issueClient("a-zulu", "zulu", "Zulu", storeFolder());
    pki->issueClient("b-alpha", "alpha", "Alpha", storeFolder());
    // Asked for, not required.
    auto server = serve(good, {"-verify", "1", "-CAfile", pki->caFile()});
    // choice stays empty, so the callback records both names and returns null.
    RecordingListener listener;
    SSLSocketNative socket(&listener);
    ASSERT_EQ(socket.connect("localhost", server->port()), 0);
    limitWaits(socket.socket());
    ASSERT_EQ(listener.offers.size(), 1u);
    EXPECT_EQ(listener.offers[0].size(), 2u);
    ASSERT_EQ(socket.send("anonymous\n", 10), 10);
    ASSERT_TRUE(server->waitForOutput("anonymous\n")) << server->output();
    // Traffic in both directions shows that the server carried on without a certificate, and makes
    // the search for a missing output line below meaningful.
    ASSERT_TRUE(server->type("still talking\n"));
    EXPECT_EQ(receiveLine(socket), "still talking\n");
    EXPECT_EQ(server->output().find("Client certificate"), std::string::npos);
}

TEST_F(SSLSocketNativePeerTest, AServerThatRequiresACertificateEndsAConnectionWithoutOne) {
    pki->issueClient("a-zulu", "zulu", "Zulu", storeFolder());
    auto server = serve(good, {"-Verify", "1", "-CAfile", pki->caFile()});
    RecordingListener listener; // chooses none
    SSLSocketNative socket(&listener);
    // In TLS 1.3 the client's part of the handshake is done before the server judges it; the
    // server's refusal arrives as an alert on the first receive.
    ASSERT_EQ(socket.connect("localhost", server->port()), 0);
    limitWaits(socket.socket());
    EXPECT_EQ(listener.offers, (std::vector<std::vector<std::string>>{{"Zulu"}}));
    char buffer[16];
    // Starts at -2 to enter the loop, which passes over records without data until the server's
    // alert turns into an error.
    int got = -2;
    while (got == -2)
        got = socket.recv(buffer, sizeof buffer);
    EXPECT_EQ(got, -1);
    EXPECT_EQ(socket.socket(), -1) << "a failed receive closes the socket";
}

// The server asks for a certificate that the store holds; whether one went out is read from what
// the server printed about the client's certificate.
struct UnverifiedServerCase {
    const char* name;
    bool withListener;
    ServerCertificateAnswer answer;
    // When this is false the test expects three things together: a failed connect(), no
    // certificate subject in the server's output and no question to the listener.
    bool connects; // and so the certificate goes out
};

class AServerThatFailsVerification : public SSLSocketNativePeerTest,
                                     public testing::WithParamInterface<UnverifiedServerCase> {};

TEST_P(AServerThatFailsVerification, GetsNoClientCertificateUnlessAcceptedExplicitly) {
    const UnverifiedServerCase& row = GetParam();
    pki->issueClient("a-zulu", "zulu", "Zulu", storeFolder());
    // TLS 1.3 asks for the certificate before the server sends its own, TLS 1.2 after.
    for (const char* version : {"-tls1_3", "-tls1_2"}) {
        SCOPED_TRACE(version);
        // The server's authority is unknown to the client, but the server itself accepts the test
        // authority's client certificates. Thus only the client's own judgement can hold the
        // certificate back.
        auto server = serve(pki->unknownCaServer(), {version, "-verify", "1", "-CAfile", pki->caFile()});
        RecordingListener listener;
        listener.answer = row.answer;
        // Set in every row, so that a listener asked too early would really hand over the
        // certificate and the test would notice.
        listener.choice = "Zulu";
        SSLSocketNative socket(row.withListener ? &listener : nullptr);
        // Return value and thrown code are folded into one number, so the rows need only one
        // comparison: 666 after a refusal, -1 for a failed check, 0 when connected.
        int result = 0;
        try {
            result = socket.connect("localhost", server->port());
        } catch (const Ezo& error) {
            result = static_cast<int>(error.getCode());
        }
        if (row.connects) {
            ASSERT_EQ(result, 0);
            limitWaits(socket.socket());
            ASSERT_EQ(socket.send("accepted\n", 9), 9);
            ASSERT_TRUE(server->waitForOutput("accepted\n")) << server->output();
            EXPECT_NE(server->output().find("CN = zulu"), std::string::npos) << server->output();
            // The order matters most with TLS 1.3: although the server's request arrives before
            // its certificate, the listener must be asked to validate first.
            EXPECT_EQ(listener.questions, (std::vector<std::string>{"validate", "choose"}));
            continue;
        }
        EXPECT_EQ(result, row.answer == ServerCertificateAnswer::Refuse ? 666 : -1);
        EXPECT_EQ(socket.socket(), -1);
        // The server learns of the refusal from the client's alert.
        ASSERT_TRUE(server->waitForOutput("SSL alert number 42")) << server->output();
        EXPECT_EQ(server->output().find("CN = zulu"), std::string::npos) << server->output();
        // Checked as well as the server's output, since a name could be offered to the listener
        // and still not be sent.
        EXPECT_TRUE(listener.offers.empty()) << "nobody is asked to choose a certificate for such a server";
    }
}

// The row without a listener still carries AcceptIfVerified. Nobody gives that answer there; the
// test reads it to expect -1 rather than 666.
INSTANTIATE_TEST_SUITE_P(
    Answers, AServerThatFailsVerification,
    testing::Values(UnverifiedServerCase{"NoListener", false, ServerCertificateAnswer::AcceptIfVerified,
                                         false},
                    UnverifiedServerCase{"ListenerRefuses", true, ServerCertificateAnswer::Refuse, false},
                    UnverifiedServerCase{"ListenerAcceptsIfVerified", true,
                                         ServerCertificateAnswer::AcceptIfVerified, false},
                    UnverifiedServerCase{"ListenerAcceptsExplicitly", true,
                                         ServerCertificateAnswer::AcceptDespiteFailure, true}),
    [](const testing::TestParamInfo<UnverifiedServerCase>& info) { return std::string(info.param.name); });

TEST_F(SSLSocketNativePeerTest, AServerOfTls11OnlyIsRefused) {
    // Older protocols need the lowest security level on the server's side.
    auto server = serve(good, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
    RecordingListener listener;
    // The most lenient answer is set on purpose: even a listener that accepts failed certificates
    // must not get such a connection through.
    listener.answer = ServerCertificateAnswer::AcceptDespiteFailure;
    SSLSocketNative socket(&listener);
    // Either a result of -1 or the exception counts as refusal; a successful connect() satisfies
    // neither branch.
    try {
        EXPECT_EQ(socket.connect("localhost", server->port()), -1);
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030008u);
    }
    EXPECT_EQ(socket.socket(), -1);
    EXPECT_EQ(listener.validations, 0) << "no certificate of such a server is even looked at";
    EXPECT_TRUE(server->waitForOutput("ERROR")) << server->output();
}

TEST_F(SSLSocketNativePeerTest, AKeyUpdateIsARecordWithoutApplicationData) {
    auto server = serve(good);
    // "k" updates the server's keys only, "K" asks the client to update its own as well.
    for (const char* command : {"k\n", "K\n"}) {
        SCOPED_TRACE(command);
        // A new connection for each command, so the second key update does not run on keys the
        // first has already changed.
        SSLSocketNative socket(nullptr);
        ASSERT_EQ(socket.connect("localhost", server->port()), 0);
        limitWaits(socket.socket());
        // The session tickets after the handshake go by first.
        ASSERT_TRUE(server->type("before\n"));
        // receiveLine() skips the session tickets that come first, so the next -2 can only be due
        // to the key update and not to a ticket.
        ASSERT_EQ(receiveLine(socket), "before\n");

        // The receive waits for the next record: the key update.
        ASSERT_TRUE(server->type(command));
        char buffer[64];
        // Called only after the command was typed and with nothing else sent, so the record it
        // meets is the key update.
        EXPECT_EQ(socket.recv(buffer, sizeof buffer), -2);
        ASSERT_TRUE(server->type("after\n"));
        const int got = socket.recv(buffer, sizeof buffer);
        ASSERT_EQ(got, 6);
        EXPECT_EQ(std::string(buffer, 6), "after\n");
        // The reply tests the sending direction: after "K" the client has to have changed its own
        // keys too, or the server could not read this text.
        const std::string reply = std::string("reply to ") + command;
        ASSERT_EQ(socket.send(reply.data(), static_cast<int>(reply.size())), static_cast<int>(reply.size()));
        EXPECT_TRUE(server->waitForOutput(reply)) << server->output();
        EXPECT_EQ(socket.close(), 0);
    }
}

TEST_F(SSLSocketNativePeerTest, PartOfARecordStaysBufferedAsPendingData) {
    auto server = serve(good);
    SSLSocketNative socket(nullptr);
    ASSERT_EQ(socket.connect("localhost", server->port()), 0);
    limitWaits(socket.socket());
    ASSERT_TRUE(server->type("0123456789abcdef\n"));
    char buffer[64];
    int got = -2;
    while (got == -2)
        got = socket.recv(buffer, 4);
    ASSERT_EQ(got, 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_TRUE(socket.hasPendingData());
    // Gets the rest from the buffer: 17 - 4 = 13 bytes, without waiting for another record. Only
    // then may hasPendingData() become false.
    got = socket.recv(buffer, sizeof buffer);
    ASSERT_EQ(got, 13);
    EXPECT_EQ(std::string(buffer, 13), "456789abcdef\n");
    EXPECT_FALSE(socket.hasPendingData());
}

TEST_F(SSLSocketNativePeerTest, AHostWithTwoAddressesIsConnectedInTurn) {
    ResolverGuard resolver(&twoLoopbackAddresses);
    // Issued for the invented name, so that checking the host passes whichever of the two
    // addresses is used.
    const TestPki::Issued rotating = pki->issueServer("rotating", {"rotating.test"}, {});
    auto server = serve(rotating, {}, "0.0.0.0");
    std::vector<std::string> peers;
    for (int i = 0; i < 3; ++i) {
        SSLSocketNative socket(nullptr);
        ASSERT_EQ(socket.connect("rotating.test", server->port()), 0);
        platform::Ipv4Endpoint peer;
        // Asks the kernel for the peer, so the list below holds the addresses really connected to.
        ASSERT_EQ(platform::peerAddress(socket.socket(), peer), 0u);
        peers.push_back(platform::ipv4Text(peer.address));
        EXPECT_EQ(socket.close(), 0);
    }
    // Three connections to two addresses show the return to the first one; two would not tell
    // taking turns from moving on once.
    EXPECT_EQ(peers, (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.1"}));
}

TEST_F(SSLSocketNativePeerTest, TheServersCloseNotificationClosesTheSocket) {
    // With -www s_server answers an HTTP request with a status page and then closes, which
    // provides the close notification.
    auto server = serve(good, {"-www"});
    SSLSocketNative socket(nullptr);
    ASSERT_EQ(socket.connect("localhost", server->port()), 0);
    limitWaits(socket.socket());
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(socket.send(request.data(), static_cast<int>(request.size())),
              static_cast<int>(request.size()));
    std::string page;
    char buffer[4096];
    int got = 0;
    // Ends at the first result of 0 or below and keeps it in got, so the checks after the loop can
    // tell an orderly close, 0, from an error, -1.
    for (int calls = 0; calls < 10000; ++calls) {
        got = socket.recv(buffer, sizeof buffer);
        if (got == -2)
            continue;
        if (got <= 0)
            break;
        page.append(buffer, static_cast<size_t>(got));
    }
    // rfind() with position 0 can only match at the start, so this checks the page's beginning
    // without searching the rest.
    EXPECT_EQ(page.rfind("HTTP/1.0 200 ok", 0), 0u) << page.substr(0, 200);
    EXPECT_EQ(got, 0) << "the result of closing";
    EXPECT_EQ(socket.socket(), -1) << "the close notification closed the socket";
    // The close notification gives 0 only once; a later receive meets a socket that is already
    // closed and gives -1.
    EXPECT_EQ(socket.recv(buffer, sizeof buffer), -1);
}

// A server that takes the upgrade request and never answers: the wait ends at the receive
// time-out (shortened here from 120 s) and says so.
TEST_F(SSLSocketNativePeerTest, ASilentServerEndsTheResponseReadAtTheTimeOutAsATimeOut) {
    auto server = serve(good);
    SSLSocketNative socket(nullptr);
    ASSERT_EQ(socket.connect("localhost", server->port()), 0);
    // Only the receive side is cut to 200 ms. Sending keeps the long limit, so a slow send cannot
    // be mistaken for the time-out under test.
    platform::setSocketTimeouts(socket.socket(), 200, kPatienceMs);
    const std::string request = "GET /zo/tunnel HTTP/1.0\r\n\r\n";
    ASSERT_EQ(socket.send(request.data(), static_cast<int>(request.size())),
              static_cast<int>(request.size()));
    // Confirms that the request arrived before the wait starts, so the silence is the server's and
    // not the result of a lost request.
    EXPECT_TRUE(server->waitForOutput("GET /zo/tunnel")) << server->output();
    try {
        readHttpResponse(&socket, -1);
        ADD_FAILURE() << "a response was read";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030183u) << error.toString();
    }
    // The reason stays readable from the socket after the exception, and is the same number the
    // handshake test expects for no answer.
    EXPECT_EQ(socket.receiveError(), 10060u);
}

TEST_F(SSLSocketNativePeerTest, AnAdoptedConnectionIsSecuredInPlace) {
    auto server = serve(good);
    uint32_t error = 0;
    const int fd = platform::createTcpSocket(error);
    ASSERT_GE(fd, 0);
    platform::Ipv4Endpoint peer{0, htons(server->port())};
    platform::parseIpv4("127.0.0.1", peer.address);
    // The TCP connection is complete before the TLS socket is made; what connect() has left to do
    // is the handshake and the certificate check against "localhost".
    ASSERT_EQ(platform::connectWithTimeout(fd, peer, kPatienceMs), 0u);

    RecordingListener listener;
    SSLSocketNative socket(&listener, fd);
    // The same descriptor shows that the given connection was taken over and not replaced by a new
    // one.
    EXPECT_EQ(socket.socket(), fd);
    ASSERT_EQ(socket.connect("localhost", server->port()), 0);
    EXPECT_EQ(listener.status, platform::kCertificateValid);
    limitWaits(socket.socket());
    ASSERT_EQ(socket.send("adopted\n", 8), 8);
    EXPECT_TRUE(server->waitForOutput("adopted\n")) << server->output();
}

TEST_F(SSLSocketNativePeerTest, ARefusedConnectionFailsWithTheSystemText) {
    uint32_t error = 0;
    // Port 0 lets the system pick a free port, which localAddress() then reports. Closing the
    // listener afterwards leaves a port at which a connection is refused.
    const int listener = platform::listenTcp("127.0.0.1", 0, error);
    ASSERT_GE(listener, 0);
    platform::Ipv4Endpoint local;
    ASSERT_EQ(platform::localAddress(listener, local), 0u);
    platform::closeSocket(listener); // nobody listens there now
    SSLSocketNative socket(nullptr);
    try {
        socket.connect("127.0.0.1", ntohs(local.port));
        FAIL() << "connecting to a closed port must throw";
    } catch (const Ezo& failure) {
        EXPECT_EQ(failure.getCode(), 5030008u);
        EXPECT_STREQ(failure.getDetails().find("connect"), systemErrorText(10061).c_str());
    }
    EXPECT_EQ(socket.socket(), -1);
}

TEST_F(SSLSocketNativePeerTest, WithoutInitialisationNothingIsConnected) {
    // Takes back the initialize() from SetUp(), so the socket is used in the state the test is
    // about.
    SSLSocketNative::release();
    SSLSocketNative socket(nullptr);
    try {
        // No server is started: the missing initialisation has to be reported first, under "init",
        // rather than a connection error under "connect".
        socket.connect("localhost", 443);
        FAIL() << "an uninitialised socket must throw";
    } catch (const Ezo& failure) {
        EXPECT_EQ(failure.getCode(), 5030008u);
        EXPECT_STREQ(failure.getDetails().find("init"), "false");
    }
    ASSERT_TRUE(SSLSocketNative::initialize());
}

// Our own TLS server on a thread, for what s_server cannot show: single records as they arrive.
class OwnServer {
public:
    // The port is known and listening when the constructor returns, so a client may connect even
    // before run() has started the thread.
    explicit OwnServer(const TestPki::Issued& identity) : context(identity.chainFile, identity.keyFile) {
        uint32_t error = 0;
        listener = platform::listenTcp("127.0.0.1", 0, error);
        platform::Ipv4Endpoint local;
        platform::localAddress(listener, local);
        port = ntohs(local.port);
    }
    // A thread must be joined before it is destroyed or the program is terminated, and joining
    // twice throws. The check covers tests that called join() themselves and those that left
    // early.
    ~OwnServer() {
        if (thread.joinable())
            thread.join();
        platform::closeSocket(listener);
    }
    // Accepts one connection, runs the handshake and then body on it.
    void run(std::function<void(platform::TlsServerConnection&)> body) {
        // Captures this, so the object has to stay in place while the thread runs. body is copied,
        // but whatever it refers to in the test must live until the join.
        thread = std::thread([this, body] {
            uint32_t error = 0;
            // Waits at most 30 s, so joining the thread comes to an end even if a failed test
            // never connects.
            const int fd = platform::acceptConnection(listener, kPatienceMs, nullptr, error);
            if (fd < 0)
                return;
            platform::setSocketTimeouts(fd, kPatienceMs, kPatienceMs);
            {
                // The inner block destroys the connection before its descriptor is closed below.
                platform::TlsServerConnection connection(context, fd);
                if (connection.handshake(kPatienceMs))
                    body(connection);
                else
                    failure = connection.failureText();
            }
            platform::closeSocket(fd);
        });
    }
    // Call it before reading what body has written; the join is what makes those values visible
    // and final to the test. It must follow run(), and be called once.
    void join() { thread.join(); }

    platform::TlsServerContext context;
    int listener = -1;
    uint16_t port = 0;
    std::string failure;

private:
    std::thread thread;
};

TEST_F(SSLSocketNativePeerTest, OneSendIsOneRecordOfUpTo16384Bytes) {
    OwnServer server(good);
    std::vector<int> reads;
    server.run([&](platform::TlsServerConnection& connection) {
        // Larger than the 16384 + 100 bytes sent, so the buffer never splits a read; two sends
        // merged into one would show up as a single 16484.
        std::vector<char> buffer(40000);
        // Stops after 16484 bytes, which needs no closing by the client; a result of 0 or below
        // ends it early and leaves the list short.
        for (int total = 0; total < 16384 + 100;) {
            const int got = connection.read(buffer.data(), static_cast<int>(buffer.size()));
            if (got <= 0)
                break;
            reads.push_back(got);
            total += got;
        }
    });
    SSLSocketNative socket(nullptr);
    ASSERT_EQ(socket.connect("localhost", server.port), 0);
    const std::vector<char> big(16384, 'r');
    const std::vector<char> small(100, 's');
    EXPECT_EQ(socket.send(big.data(), 16384), 16384);
    EXPECT_EQ(socket.send(small.data(), 100), 100);
    // Has to precede the comparison, as the server's thread fills reads until then.
    server.join();
    EXPECT_EQ(reads, (std::vector<int>{16384, 100})) << "a read on the server returns one record at most";
}

TEST_F(SSLSocketNativePeerTest, OurServersKeyUpdateAndCloseAreSeenByTheClient) {
    OwnServer server(good);
    // The records go out one after another without waiting for the client, whose receives then
    // meet them in this order: "one", the key update, "two", the close notification.
    server.run([&](platform::TlsServerConnection& connection) {
        connection.write("one\n", 4);
        connection.sendKeyUpdate();
        connection.write("two\n", 4);
        connection.shutdown();
        char ignored[16];
        connection.read(ignored, sizeof ignored); // the client's own notification
    });
    SSLSocketNative socket(nullptr);
    ASSERT_EQ(socket.connect("localhost", server.port), 0);
    limitWaits(socket.socket());
    EXPECT_EQ(receiveLine(socket), "one\n");
    char buffer[16];
    // receiveLine() stopped right at the end of "one", so this receive meets the key update itself
    // and reports it instead of skipping on to "two".
    EXPECT_EQ(socket.recv(buffer, sizeof buffer), -2);
    ASSERT_EQ(socket.recv(buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "two\n");
    // The server's notification gives 0 and closes the client's side too, which ends the read the
    // server's thread is waiting in, so the join below returns.
    EXPECT_EQ(socket.recv(buffer, sizeof buffer), 0);
    EXPECT_EQ(socket.socket(), -1);
    server.join();
}

TEST_F(SSLSocketNativePeerTest, AnEmptyAuthorityListOffersEveryClientCertificate) {
    pki->issueClient("a-test", "test", "Test", storeFolder());
    pki->issueClient("b-other", "other", "Other", storeFolder(), {"clientAuth"}, true);
    OwnServer server(good);
    // Must be set before run(), because the server's thread uses the context as soon as a client
    // connects.
    server.context.requestClientCertificate("");
    std::string subject;
    server.run([&](platform::TlsServerConnection& connection) {
        subject = connection.peerCertificateSubject();
        char ignored[16];
        // Keeps the server's side open until the client closes, so the connection does not end
        // while the client is still finishing.
        connection.read(ignored, sizeof ignored);
    });
    RecordingListener listener;
    listener.choice = "Other";
    SSLSocketNative socket(&listener);
    ASSERT_EQ(socket.connect("localhost", server.port), 0);
    // Closing ends the server's read; joining before this would wait for the read's time-out.
    ASSERT_EQ(socket.close(), 0);
    server.join();
    ASSERT_EQ(listener.offers.size(), 1u);
    // The certificate of the other authority is offered here, unlike in the test where the server
    // names the authority it accepts.
    EXPECT_EQ(listener.offers[0], (std::vector<std::string>{"Other", "Test"}));
    EXPECT_EQ(subject, "CN=other,O=Ambrel Test");
}

TEST_F(SSLSocketNativePeerTest, OurServersHandshakeEndsAtItsTimeOutOrWhenWoken) {
    platform::TlsServerContext context(good.chainFile, good.keyFile);
    uint32_t error = 0;
    const int listener = platform::listenTcp("127.0.0.1", 0, error);
    platform::Ipv4Endpoint local;
    ASSERT_EQ(platform::localAddress(listener, local), 0u);
    platform::EventWaker waker;
    // Signalled before any handshake starts, so the second row ends at once and needs no second
    // thread.
    waker.signal();
    struct Row {
        int timeoutMs;
        const platform::EventWaker* waker;
        const char* failure;
    };
    // The first row ends by time alone, with a limit of 0 and no waker; the second by the waker.
    // The text tells which of the two ended it.
    for (const Row& row :
         {Row{0, nullptr, "handshake: timed out"}, Row{-1, &waker, "handshake: called off"}}) {
        // A client that connects and never says a word.
        uint32_t result = 0;
        const int silent = platform::createTcpSocket(result);
        ASSERT_EQ(platform::connectWithTimeout(silent, local, kPatienceMs), 0u);
        const int fd = platform::acceptConnection(listener, kPatienceMs, nullptr, error);
        ASSERT_GE(fd, 0);
        {
            platform::TlsServerConnection connection(context, fd);
            EXPECT_FALSE(connection.handshake(row.timeoutMs, row.waker));
            EXPECT_EQ(connection.failureText(), row.failure);
        }
        // Read after the connection object is gone and before the descriptor is closed, so it
        // shows the state the caller gets back.
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "left blocking as it was";
        platform::closeSocket(fd);
        platform::closeSocket(silent);
    }
    platform::closeSocket(listener);
}

// Peers that are no TLS servers.
TEST_F(SSLSocketNativePeerTest, AHandshakeThatCannotCompleteFails) {
    struct Case {
        const char* name;
        std::string answer; // sent before closing; "" closes at once
    };
    for (const Case& row :
         {Case{"closes", ""}, Case{"answers in plain text", "HTTP/1.0 400 Bad Request\r\n\r\n"}}) {
        SCOPED_TRACE(row.name);
        uint32_t error = 0;
        // A new listener for each case, with a port picked by the system, keeps the two cases
        // apart.
        const int listener = platform::listenTcp("127.0.0.1", 0, error);
        ASSERT_GE(listener, 0);
        platform::Ipv4Endpoint local;
        platform::localAddress(listener, local);
        // Captures the loop's variables by reference, which is why the thread is joined before the
        // round ends and before the listener is closed.
        std::thread peer([&] {
            const int fd = platform::acceptConnection(listener, kPatienceMs, nullptr, error);
            // Receives the client's first message before answering, so the answer or the end of
            // the stream comes in the middle of the handshake.
            char hello[512];
            ::recv(fd, hello, sizeof hello, 0);
            if (!row.answer.empty())
                ::send(fd, row.answer.data(), row.answer.size(), MSG_NOSIGNAL);
            // Ends only the sending direction: the client sees the end of the stream, while the
            // receive below puts off the full close until more bytes or the client's end arrive.
            platform::shutdownSocket(fd, platform::SocketShutdown::Send);
            ::recv(fd, hello, sizeof hello, 0);
            platform::closeSocket(fd);
        });
        // Made before connect(), since the lines about resolving and connecting are written during
        // that call.
        CapturedLog::Scope log;
        SSLSocketNative socket(nullptr);
        int result = 0;
        std::string detail;
        try {
            result = socket.connect("127.0.0.1", ntohs(local.port));
        } catch (const Ezo& failure) {
            result = static_cast<int>(failure.getCode());
            // find() gives the text stored under this key; the plain-text case requires it to be
            // non-empty, without fixing the wording.
            detail = failure.getDetails().find("InitializeSecurityContext");
        }
        EXPECT_TRUE(log.has("Resolved 127.0.0.1 to 127.0.0.1"));
        EXPECT_TRUE(log.has("Connected to 127.0.0.1 at 127.0.0.1"));
        // An early end is a plain failure with a log line and -1, while bytes that are not TLS
        // raise an exception with details. Both must leave the socket closed.
        if (row.answer.empty()) {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(log.has("Failed to complete SSL handshake with server"));
        } else {
            EXPECT_EQ(result, 5030008);
            EXPECT_NE(detail, "");
        }
        EXPECT_EQ(socket.socket(), -1);
        peer.join();
        platform::closeSocket(listener);
    }
}

} // namespace
