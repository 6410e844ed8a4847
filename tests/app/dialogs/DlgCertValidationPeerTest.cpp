// test-label: peer
// The server certificate question against real `openssl s_server` peers: the tunnels' TLS socket
// asks, on a connection's thread, a listener that runs the validation dialog while the test's
// thread runs the GUI loop and plays the user.
#include "app/dialogs/cert/DlgCertValidation.h"

#include "app/support/HeadlessUi.h"
#include "base/ezo/Ezo.h"
#include "base/system/RegistryUtilities.h"
#include "fixtures/peers/HttpsTestCertificates.h"
#include "fixtures/peers/OpensslServer.h"
#include "fixtures/process/RunQuietly.h"
#include "platform/files/Paths.h"
#include "qrtp/tls/SSLSocketNative.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace platform::ui;

// Asks the dialog as the session controller does: only its Yes lets a failed certificate through.
class DialogListener : public ClientCertListener {
public:
    // Both arguments are kept as references, so the window system and the accepted store must
    // outlive the listener. Sharing the store is what lets a Yes given on one connection count for
    // the next.
    DialogListener(WindowSystem& system, AcceptedCertificates& accepted)
        : system(system), accepted(accepted) {}

    const char16_t* chooseClientCertificate(const char16_t* const*) override { return nullptr; }
    // Called on the connecting thread, which DoModal holds until the dialog has its answer. IDOK
    // is the one result that accepts, so No, the close box or a closing program all end in Refuse.
    ServerCertificateAnswer validateServerCertificate(const platform::TlsPeerCertificate& certificate,
                                                      const char* host, int flags) override {
        DlgCertValidation dialog(system, certificate, host, static_cast<uint32_t>(flags), 0, accepted);
        // Copied before the dialog runs, so a test can build further dialogs from the same
        // certificate after the connection has ended, even when it was refused.
        lastCertificate = certificate;
        return dialog.DoModal() == IDOK ? ServerCertificateAnswer::AcceptDespiteFailure
                                        : ServerCertificateAnswer::Refuse;
    }

    platform::TlsPeerCertificate lastCertificate;

private:
    WindowSystem& system;
    AcceptedCertificates& accepted;
};

// The certificate folder and the TLS library are set up once for the suite, while the user
// interface, the accepted store, the server and the list of warnings are new for each test. A Yes
// given in one test therefore cannot silence the warning in another.
class DlgCertValidationPeer : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = platform::Paths::root() + "/pki";
        certificates = std::make_unique<HttpsTestCertificates>(folder);
        ASSERT_TRUE(runQuietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                                "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                                folder + "/self-signed.key", "-out", folder + "/self-signed.pem"}));
        const std::string ca = certificates->caFile();
        // The length is size() + 1 so that the terminating NUL of c_str() is stored with the path.
        // The value is written before SSLSocketNative::initialize(), so it is in place whenever
        // the TLS code first looks for it.
        ASSERT_EQ(writeRegistryString(platform::HKEY_CURRENT_USER, "Software\\Tarnhollow\\Ambrel",
                                      "ExtraCAFile", ca.c_str(), static_cast<int>(ca.size() + 1)),
                  0);
        ASSERT_TRUE(SSLSocketNative::initialize());
    }
    static void TearDownTestSuite() {
        SSLSocketNative::release();
        certificates.reset();
    }

    static std::string certificate(const std::string& stem) { return folder + "/" + stem + ".pem"; }
    static std::string key(const std::string& stem) { return folder + "/" + stem + ".key"; }

    // Starts a server with the named certificate and its key, replacing the one from an earlier
    // call. connect() asks the current server for its port each time, so a test can change
    // certificates between two connections.
    void serve(const std::string& stem) {
        server = std::make_unique<OpensslServer>(
            std::vector<std::string>{"-cert", certificate(stem), "-key", key(stem)});
        ASSERT_TRUE(server->start()) << server->output();
    }

    // The user answers every warning with button and the message each showed is kept.
    void answerWith(int button) {
        // The handler runs long after answerWith() has returned, so button is captured by value. A
        // later call changes the answer for the dialogs that follow, but warnings keeps growing
        // across calls, which is why tests compare running totals.
        ui.backend.answerDialogs([this, button](Dialog& dialog) {
            // The text is read before the click, because the click ends the dialog.
            warnings.push_back(dialog.text(DlgCertValidation::kMessageText));
            dialog.userClicks(button);
            return HeadlessBackend::Answer::Done;
        });
    }

    // Connects from a thread of its own, as an Access Point connection is made; true when the
    // handshake went through.
    bool connect(const std::string& host) {
        bool made = false;
        // The socket lives wholly on the second thread while this one runs the GUI loop that the
        // dialog needs. The plain bool made is shared without a lock, which relies on runBeside()
        // returning only after the lambda has finished.
        ui.runBeside([&] {
            SSLSocketNative socket(&listener);
            try {
                made = socket.connect(host.c_str(), server->port()) == 0;
                socket.close();
            } catch (const Ezo&) {
                // Failure can arrive as a non-zero return or as an Ezo, and both give false. The
                // reset matters when close() throws, since made may already be true by then.
                made = false;
            }
        });
        return made;
    }

    static std::string folder;
    static std::unique_ptr<HttpsTestCertificates> certificates;
    HeadlessUi ui;
    AcceptedCertificates accepted;
    // Members are initialised in the order they are declared, so ui and accepted must stay above
    // the listener that is built from them.
    DialogListener listener{ui.system, accepted};
    std::unique_ptr<OpensslServer> server;
    std::vector<std::string> warnings;
};

std::string DlgCertValidationPeer::folder;
std::unique_ptr<HttpsTestCertificates> DlgCertValidationPeer::certificates;

// The handler answers No, so a window opened by mistake would show up twice over: as a refused
// connection and as an entry in warnings. The server is reached by name and by address because
// both have to match the certificate. The store stays empty since only a user's Yes adds to it.
TEST_F(DlgCertValidationPeer, AValidCertificateOpensNoWindowAndIsNotRemembered) {
    serve("good");
    answerWith(IDCANCEL);
    EXPECT_TRUE(connect("localhost"));
    EXPECT_TRUE(connect("127.0.0.1"));
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(ui.backend.dialogsOpened().empty());
    EXPECT_EQ(accepted.size(), 0u);
}

// One faulty certificate and what the dialog should make of it. The name becomes the last part of
// the test's name, so it must be unique and made of letters, digits or underscores; the stem
// selects the .pem and .key files.
struct FailureCase {
    const char* name;
    const char* stem;
    uint32_t result;
    uint32_t description; // string id of the reason shown
};

class DlgCertValidationFailures : public DlgCertValidationPeer,
                                  public testing::WithParamInterface<FailureCase> {};

// Runs once per FailureCase: one connection, one warning, one refusal. The whole text is compared,
// so for the expired certificate string 48068 must stand in parentheses between 48063 and 48064.
TEST_P(DlgCertValidationFailures, AreWarnedAboutWithTheirReasonAndRefusedOnNo) {
    serve(GetParam().stem);
    answerWith(IDCANCEL);
    EXPECT_FALSE(connect("localhost"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], Dialog::loadString(48063) + "(" + Dialog::loadString(GetParam().description) +
                               ")" + Dialog::loadString(48064));
    // A second dialog is built from the captured certificate just to read its result. DoModal is
    // not called, so no further warning is counted.
    EXPECT_EQ(DlgCertValidation(ui.system, listener.lastCertificate, "localhost", 0, 0, accepted)
                  .validationResult(),
              GetParam().result);
    EXPECT_EQ(accepted.size(), 0u);
}

// Self-signed and unknown-authority certificates take different routes to the same result and
// reason. The lambda replaces the numeric suffixes, so a failure is reported under a name such as
// Expired instead of 0.
INSTANTIATE_TEST_SUITE_P(
    Certificates, DlgCertValidationFailures,
    testing::Values(FailureCase{"Expired", "expired", platform::kCertificateExpired, 48068},
                    FailureCase{"SelfSigned", "self-signed", platform::kCertificateUntrustedRoot, 48069},
                    FailureCase{"UnknownAuthority", "unknown", platform::kCertificateUntrustedRoot, 48069},
                    FailureCase{"WrongName", "wrong-name", platform::kCertificateNameMismatch, 48071}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// One accepted certificate is followed through three questions: the same host again, another host,
// and the same host in different letter case.
TEST_F(DlgCertValidationPeer, YesIsRememberedForTheHostOnly) {
    serve("expired");
    answerWith(IDOK);
    EXPECT_TRUE(connect("localhost"));
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(accepted.size(), 1u);

    EXPECT_TRUE(connect("localhost")) << "accepted silently the second time";
    EXPECT_EQ(warnings.size(), 1u);

    // The answer is changed to No first, so the refusal below can only come from a new question
    // and not from the stored Yes.
    answerWith(IDCANCEL);
    EXPECT_FALSE(connect("127.0.0.1")) << "another host asks again";
    EXPECT_EQ(warnings.size(), 2u);

    // The certificate is still expired; the result is valid only because the entry stored for
    // localhost is found under LocalHost as well.
    EXPECT_EQ(DlgCertValidation(ui.system, listener.lastCertificate, "LocalHost", 0, 0, accepted)
                  .validationResult(),
              platform::kCertificateValid)
        << "host names compare without regard to case";
}

// Two connections asked about it at once and the user said Yes to both: it is kept once.
TEST_F(DlgCertValidationPeer, YesTwiceForOneCertificateKeepsItOnce) {
    // The first connection is refused on purpose: it serves to capture the expired certificate
    // while leaving the store empty.
    serve("expired");
    answerWith(IDCANCEL);
    EXPECT_FALSE(connect("localhost"));
    answerWith(IDOK);
    // Both dialogs are built before either is answered, as two connections asking together would
    // do. With the refused connection that makes 1 + 2 = 3 warnings, yet the store ends with one
    // entry although the host is spelled in two ways.
    DlgCertValidation first(ui.system, listener.lastCertificate, "localhost", 0, 0, accepted);
    DlgCertValidation second(ui.system, listener.lastCertificate, "LocalHost", 0, 0, accepted);
    EXPECT_EQ(first.DoModal(), IDOK);
    EXPECT_EQ(second.DoModal(), IDOK);
    EXPECT_EQ(warnings.size(), 3u);
    EXPECT_EQ(accepted.size(), 1u);
}

// An acceptance belongs to the certificate as well as the host. Serving a different one under the
// same name brings a second warning, so a replaced certificate cannot pass on the strength of an
// earlier Yes.
TEST_F(DlgCertValidationPeer, AnotherCertificateForAnAcceptedHostAsksAgain) {
    serve("expired");
    answerWith(IDOK);
    EXPECT_TRUE(connect("localhost"));
    serve("self-signed");
    answerWith(IDCANCEL);
    EXPECT_FALSE(connect("localhost"));
    EXPECT_EQ(warnings.size(), 2u);
}

// Looking at the certificate must not count as an answer. The handler clicks View, checks that the
// warning is still open and only then refuses, so it cannot use answerWith(), which clicks a
// single button.
TEST_F(DlgCertValidationPeer, ViewCertificateShowsTheServersCertificateInFull) {
    serve("wrong-name");
    ui.backend.answerDialogs([](Dialog& dialog) {
        dialog.userClicks(DlgCertValidation::kViewCertificate);
        EXPECT_TRUE(dialog.isOpen()) << "the warning waits for its answer";
        dialog.userClicks(IDCANCEL);
        return HeadlessBackend::Answer::Done;
    });
    EXPECT_FALSE(connect("localhost"));
    const std::vector<HeadlessBackend::ShownText> shown = ui.backend.textsShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Server certificate");
    // The subject, the alternative name and the issuer are each searched for separately, so the
    // test does not depend on the rest of the layout. The text itself is printed when a search
    // fails.
    EXPECT_NE(shown[0].text.find("CN = wrong-host.invalid"), std::string::npos) << shown[0].text;
    EXPECT_NE(shown[0].text.find("DNS:wrong-host.invalid"), std::string::npos) << shown[0].text;
    EXPECT_NE(shown[0].text.find("Issuer: O = Ambrel Test, CN = HTTPS Test CA"), std::string::npos)
        << shown[0].text;
}

// The certificate comes from a connection that succeeded, so the empty host is the only thing
// wrong. That result has no description, and the warning must then join its two halves directly,
// without empty parentheses.
TEST_F(DlgCertValidationPeer, AnEmptyHostIsWarnedAboutWithoutAReason) {
    serve("good");
    answerWith(IDCANCEL);
    EXPECT_TRUE(connect("localhost"));
    DlgCertValidation dialog(ui.system, listener.lastCertificate, "", 0, 0, accepted);
    EXPECT_EQ(dialog.validationResult(), platform::kCertificateNoPrincipal);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], Dialog::loadString(48063) + Dialog::loadString(48064));
}

} // namespace
