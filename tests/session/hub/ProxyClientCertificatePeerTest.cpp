// test-label: peer
// The server certificate question against a real `openssl s_server` with a self-signed
// certificate: an automatic settings synchronisation refuses it without asking, anything else
// asks the user.
#include "base/ezo/Ezo.h"
#include "fixtures/fakes/ProxyClientTestSupport.h"
#include "fixtures/peers/OpensslServer.h"
#include "platform/files/Paths.h"
#include "qrtp/tls/SSLSocketNative.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The suite creates one key and certificate for all its tests, and each test starts its own server
// with them. connect() then makes a real TLS connection with the hub as certificate listener, so
// the hub's sync mode and the fake dialog's answer decide the result.
class ProxyClientCertificatePeer : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = platform::Paths::root() + "/selfsigned";
        // The certificate names localhost, the host connect() uses, so being self-signed is what
        // is left to ask about. -nodes leaves the key unencrypted, so the server starts without a
        // passphrase.
        const std::string command =
            "mkdir -p '" + folder + "' && " + OpensslServer::kOpenssl +
            " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
            " -subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout '" +
            folder + "/key.pem' -out '" + folder + "/cert.pem' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        // Paired with release() in TearDownTestSuite.
        ASSERT_TRUE(SSLSocketNative::initialize());
    }
    static void TearDownTestSuite() { SSLSocketNative::release(); }

    void SetUp() override {
        server = std::make_unique<OpensslServer>(
            std::vector<std::string>{"-cert", folder + "/cert.pem", "-key", folder + "/key.pem"});
        // The server's own output is added to the message, as it usually tells why the start
        // failed.
        ASSERT_TRUE(server->start()) << server->output();
    }

    // Connects through the tunnels' TLS socket with the hub as its certificate listener; true
    // when the connection was made.
    bool connect() {
        SSLSocketNative socket(hub.client.get());
        try {
            // connect returns 0 on success; a refusal may also come as an exception, and both end
            // up as false.
            const bool made = socket.connect("localhost", server->port()) == 0;
            socket.close();
            return made;
        } catch (const Ezo&) {
            return false;
        }
    }

    static std::string folder;
    std::unique_ptr<OpensslServer> server;
    ProxyClientHarness hub;
};

// A static member needs this definition outside the class; it is static because SetUpTestSuite,
// which fills it, is static too.
std::string ProxyClientCertificatePeer::folder;

TEST_F(ProxyClientCertificatePeer, AnAutomaticSynchronisationRefusesWithoutAsking) {
    ProxyClientTestAccess::setSyncMode(*hub.client, ProxyClient::kSyncAutomatic);
    // The dialog would accept if it were shown, so the failed connection can only come from the
    // hub refusing by itself.
    hub.app.desktopDialogs.onCertValidation = [](const std::string&) { return dialog_result::kOk; };
    EXPECT_FALSE(connect());
    EXPECT_EQ(hub.app.desktopDialogs.shownCount("certvalidation"), 0u);
}

struct AskCase {
    const char* name;
    uint32_t syncMode;
    int answer;
    bool connects;
};

// The suite set-up is inherited and runs again for this suite, which gets a fresh key and
// certificate.
class ProxyClientCertificateAsks : public ProxyClientCertificatePeer,
                                   public testing::WithParamInterface<AskCase> {};

TEST_P(ProxyClientCertificateAsks, TheUsersAnswerDecides) {
    ProxyClientTestAccess::setSyncMode(*hub.client, GetParam().syncMode);
    // Filled only when the dialog is shown, so the last check proves that the user was told the
    // right host.
    std::string asked;
    hub.app.desktopDialogs.onCertValidation = [&](const std::string& host) {
        asked = host;
        return GetParam().answer;
    };
    EXPECT_EQ(connect(), GetParam().connects);
    EXPECT_EQ(hub.app.desktopDialogs.shownCount("certvalidation"), 1u);
    EXPECT_EQ(asked, "localhost");
}

// Automatic mode is left out because it never reaches the dialog; the test above covers it.
INSTANTIATE_TEST_SUITE_P(
    Modes, ProxyClientCertificateAsks,
    testing::Values(AskCase{"LoadAccepted", ProxyClient::kSyncOff, dialog_result::kOk, true},
                    AskCase{"LoadRefused", ProxyClient::kSyncOff, dialog_result::kCancel, false},
                    AskCase{"InteractiveSyncAccepted", ProxyClient::kSyncInteractive, dialog_result::kOk,
                            true}),
    [](const testing::TestParamInfo<AskCase>& info) { return info.param.name; });

} // namespace
