// test-label: peer
// Proxy detection with real peers: a configuration script served by python's HTTP server names a
// tinyproxy, and a tunnel's CONNECT to the test Access Point goes through the proxy it named.
#include "fixtures/peers/FolderHttpServer.h"
#include "fixtures/peers/ProxyProcess.h"
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "platform/proxy/ProxyScriptDownload.h"
#include "qrtp/tunnel/ProxyCredentials.h"
#include "sysint/proxy/ProxyDetect.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using platform::ProxySettings;

// Follows a proxy choice from the configured script address to a working tunnel. ProxyDetect asks
// the settings source for the address, downloads the script over HTTP and runs it, and the host
// and port it returns are set on QRTPTunnel before connecting. Tests steer this by changing the
// address in the shared settings object, and TearDown clears the static state.
constexpr int kWaitMs = 60000;

class ConfiguredScript : public platform::ProxySettingsSource {
public:
    std::string url;
    // Reads url on every call, so a test can change it after the services are installed. Only the
    // script flag is set, which leaves the script as the one source of a proxy.
    bool query(ProxySettings& settings, uint32_t& error) override {
        error = 0;
        settings = ProxySettings();
        settings.flags |= ProxySettings::kAutoProxyUrl;
        settings.autoConfigUrl = url;
        return true;
    }
};

class ProxyDetectPeer : public tunneltest::TunnelToTestAp {
protected:
    void SetUp() override {
        TunnelToTestAp::SetUp();
        site = std::string(std::getenv("AMBREL_ROOT")) + "/site";
        ::mkdir(site.c_str(), 0700);
        ProxyDetectServices services;
        services.settings = settings;
        services.scripts = std::make_shared<platform::ProxyScriptDownload>();
        // No suffixes and no resolving names, so the machine's own DNS setup can't affect the
        // result.
        services.searchSuffixes = [] { return std::vector<std::string>(); };
        services.nameResolves = [](const std::string&) { return false; };
        ProxyDetect::setServices(services);
    }
    void TearDown() override {
        // Services, proxy and credentials are set through static calls and would otherwise carry
        // over into the next test.
        ProxyDetect::resetServices();
        QRTPTunnel::clearProxy();
        QRTPTunnel::clearProxyCredentials();
        TunnelToTestAp::TearDown();
    }
    // The port must come from a server already running on the site folder; the file is written
    // before the settings point to it.
    void serve(const std::string& name, const std::string& text, uint16_t port) {
        proxytest::writeFile(site + "/" + name, text);
        settings->url = "http://127.0.0.1:" + std::to_string(port) + "/" + name;
    }

    std::string site;
    std::shared_ptr<ConfiguredScript> settings = std::make_shared<ConfiguredScript>();
};

TEST_F(ProxyDetectPeer, TheTunnelConnectsThroughTheProxyTheScriptNamed) {
    // Started before the script is written, because the script has to contain the proxy's port.
    proxytest::ProxyProcess proxy(proxytest::ProxyProcess::Kind::TinyproxyBasic, "tinyproxy", "alice",
                                  "s3cret");
    FolderHttpServer http(site);
    ASSERT_TRUE(http.started());
    const std::string named = "127.0.0.1:" + std::to_string(proxy.getPort());
    serve("proxy.pac",
          "function FindProxyForURL(url, host) {\n"
          "    if (host == 'localhost' && shExpMatch(url, 'https://*'))\n"
          "        return 'PROXY " +
              named +
              "; DIRECT';\n"
              "    return 'DIRECT';\n"
              "}\n",
          http.getPort());

    std::string found = "stale";
    // This host falls through to the script's last return, and DIRECT is reported as false. For
    // localhost only the first choice, without "PROXY " and "; DIRECT", comes back.
    EXPECT_FALSE(ProxyDetect::getProxy("direct.example", found));
    ASSERT_TRUE(ProxyDetect::getProxy("localhost", found));
    ASSERT_EQ(found, named);

    // As the session controller hands it to the tunnels: the host before the first ':', the port after.
    const size_t colon = found.find(':');
    QRTPTunnel::setProxy(found.substr(0, colon), static_cast<uint16_t>(std::atoi(found.c_str() + colon + 1)));
    // Must match the name and password the proxy was started with.
    QRTPTunnel::setProxyCredentials(ProxyCredentials::kBasic, "alice", "s3cret", "");
    tunneltest::TestTunnel tunnel;
    std::unique_ptr<SSLSocket> socket;
    try {
        socket.reset(tunnel.connect("localhost", ap->port()));
    } catch (const Ezo& error) {
        FAIL() << "Ezo " << error.toString() << "\n" << proxy.logs();
    }
    ASSERT_TRUE(socket);
    ASSERT_TRUE(ap->received().waitForRequest(0, kWaitMs));
    // The access point is on localhost and could be reached directly too, so only the proxy's log
    // proves which way the tunnel went.
    EXPECT_NE(proxy.logs().find("CONNECT localhost:" + std::to_string(ap->port())), std::string::npos)
        << proxy.logs();
}

TEST_F(ProxyDetectPeer, AScriptThatCannotBeHadMeansDirect) {
    FolderHttpServer http(site);
    ASSERT_TRUE(http.started());
    std::string found;
    settings->url = "http://127.0.0.1:" + std::to_string(http.getPort()) + "/missing.pac";
    EXPECT_FALSE(ProxyDetect::getProxy("localhost", found));

    const std::string answer = "function FindProxyForURL(url, host) { return 'PROXY big:1'; }\n";
    // The padding alone fills the limit, so the file exceeds it by the length of the script. The
    // script itself stays valid, as the unpadded copy below shows, so size is the only reason for
    // refusal.
    serve("big.pac", answer + std::string(platform::ProxyScriptDownload::kScriptLimit, ' '), http.getPort());
    EXPECT_FALSE(ProxyDetect::getProxy("localhost", found));

    serve("small.pac", answer, http.getPort());
    ASSERT_TRUE(ProxyDetect::getProxy("localhost", found));
    EXPECT_EQ(found, "big:1");
}

} // namespace
