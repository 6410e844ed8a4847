// test-label: unit race
// The listener slots the hub answers for the tunnels: confirmations, prompts, certificates and the
// connection reports.
#include "app/api/dialogs/LoginPrompt.h"
#include "base/ezo/CEzoResourceLoader.h"
#include "base/system/RegistryUtilities.h"
#include "fixtures/fakes/ProxyClientTestSupport.h"
#include "fixtures/log/RecordedLogLines.h"
#include "platform/http/HttpRequest.h"
#include "qrtp/dnsproxy/DNSProxy.h"
#include "session/config/HostRecordDynamic.h"
#include "session/config/HostRecordStatic.h"
#include "session/stores/TrustedAccessPoints.h"
#include "sysint/http/WinInetProxyCredentials.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

// Found by argument lookup in the balloon's own (global) namespace.
bool operator==(const FakeTray::Balloon& a, const FakeTray::Balloon& b) {
    return a.infoFlags == b.infoFlags && a.title == b.title && a.text == b.text;
}

namespace {

using Balloon = FakeTray::Balloon;

std::string text(const uint8_t* bytes, int length) {
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

class ProxyClientListeners : public testing::Test {
protected:
    ProxyClientListeners() {
        // The program's own messages, as the application loads them at start-up.
        CEzoResourceLoader().LoadEzoMsg(nullptr, 1, 65535, false);
        ConfigCache& gateway = configuration("gw.example", 4100);
        addStatic(gateway, "mail", "Mail server");
        auto range = std::make_unique<HostRecordDynamic>();
        range->resourceId = "10.0.0.0";
        range->resourceName = "Intranet";
        range->ipFrom = inet_addr("10.0.0.0");
        range->ipTo = inet_addr("10.0.1.255");
        gateway.resources.push_back(std::move(range));
        addStatic(configuration("ap.example", 443), "wiki", "Wiki");
    }

    ConfigCache& configuration(const char* host, uint16_t port) {
        CountedPtr<ConfigCache> loaded(new ConfigCache);
        loaded->host = host;
        loaded->port = port;
        ProxyClientTestAccess::addConfiguration(*hub.client, loaded);
        return *loaded;
    }
    static void addStatic(ConfigCache& loaded, const char* id, const char* name) {
        auto fixed = std::make_unique<HostRecordStatic>(HostRecord::Tcp);
        fixed->resourceId = id;
        fixed->resourceName = name;
        loaded.resources.push_back(std::move(fixed));
    }

    std::vector<std::string> shownTexts(const std::string& kind) {
        for (const FakeDesktopDialogs::Record& record : hub.app.desktopDialogs.records())
            if (record.kind == kind && record.shown)
                return record.texts;
        return {};
    }
    size_t authClosedPosts() {
        size_t count = 0;
        for (const WindowMessage& message : hub.app.windowMessages.posted())
            count +=
                message.window == hub.app.mainWindow && message.message == window_message::kAuthDialogClosed;
        return count;
    }

    ProxyClientHarness hub;
};

struct ConfirmCase {
    const char* name;
    const char* resource;
    const char* shows;    // in the question
    const char* notShown; // nowhere in it
};

class ProxyClientConfirmation : public ProxyClientListeners,
                                public testing::WithParamInterface<ConfirmCase> {};

TEST_P(ProxyClientConfirmation, NamesTheResourceAndItsServer) {
    hub.app.desktopDialogs.onConnectionAlert = [](const std::string&) { return dialog_result::kOk; };
    EXPECT_TRUE(hub.client->acceptConnection("127.0.0.1", 50123, GetParam().resource, 8080));
    const std::vector<std::string> texts = shownTexts("connection");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(GetParam().shows), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("127.0.0.1"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("8080"), std::string::npos) << texts[0];
    EXPECT_EQ(texts[0].find(GetParam().notShown), std::string::npos) << texts[0];
    EXPECT_EQ(texts[0].find("5030134"), std::string::npos) << "no code number: " << texts[0];
}

INSTANTIATE_TEST_SUITE_P(
    Resources, ProxyClientConfirmation,
    testing::Values(ConfirmCase{"ById", "mail", "Mail server", "[unknown"},
                    ConfirmCase{"ServerWithPort", "mail", "gw.example:4100", "ap.example"},
                    ConfirmCase{"ServerOn443IsBare", "wiki", "ap.example", "ap.example:443"},
                    ConfirmCase{"AddressInRange", "10.0.1.255", "Intranet", "[unknown"},
                    ConfirmCase{"AddressOutOfRange", "10.0.2.0", "[unknown:10.0.2.0]", "Intranet"},
                    ConfirmCase{"Unknown", "x", "[unknown:x]", "example"},
                    ConfirmCase{"IdsCompareExactly", "MAIL", "[unknown:MAIL]", "Mail server"}),
    [](const testing::TestParamInfo<ConfirmCase>& info) { return info.param.name; });

TEST_F(ProxyClientListeners, OnlyOkAllowsAConnection) {
    for (int result : {dialog_result::kCancel, 0, -1}) {
        hub.app.desktopDialogs.onConnectionAlert = [result](const std::string&) { return result; };
        EXPECT_FALSE(hub.client->acceptDynamicConnection("127.0.0.1", 1, "10.0.0.1", 80));
    }
    EXPECT_EQ(hub.app.desktopDialogs.shownCount("connection"), 3u);
}

TEST_F(ProxyClientListeners, AReverseConnectionIsAskedUntilItsAccessPointIsTrusted) {
    std::vector<std::string> asked;
    hub.app.desktopDialogs.onReverseConnectionAlert = [&](const std::vector<std::string>& texts,
                                                          bool& always) {
        asked = texts;
        always = true;
        return dialog_result::kOk;
    };
    EXPECT_TRUE(
        hub.client->acceptReverseConnection(1, "ap.example", "host1", "10.0.0.9", 4000, "127.0.0.1", 22));
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0], "A resource host on the intranet is trying to connect to your computer.");
    EXPECT_EQ(asked[1], "ap.example");
    EXPECT_EQ(asked[2], "host1 (10.0.0.9)");
    EXPECT_EQ(asked[3], "127.0.0.1:22 (TCP)");
    EXPECT_TRUE(isTrustedAccessPoint("ap.example"));

    EXPECT_TRUE(
        hub.client->acceptReverseConnection(2, "AP.EXAMPLE", "host1", "10.0.0.9", 4000, "127.0.0.1", 53));
    EXPECT_EQ(hub.app.desktopDialogs.shownCount("reverse"), 1u) << "trusted: no question";
}

TEST_F(ProxyClientListeners, ADeniedReverseConnectionIsRefusedAndNotTrusted) {
    std::vector<std::string> asked;
    hub.app.desktopDialogs.onReverseConnectionAlert = [&](const std::vector<std::string>& texts,
                                                          bool& always) {
        asked = texts;
        always = true;
        return dialog_result::kCancel;
    };
    EXPECT_FALSE(hub.client->acceptReverseConnection(2, "gw.example", "n", "10.0.0.9", 1, "127.0.0.1", 53));
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[3], "127.0.0.1:53 (UDP)");
    EXPECT_FALSE(isTrustedAccessPoint("gw.example"));
}

TEST_F(ProxyClientListeners, TheEndpointCheckEntryIsAnsweredWithoutADialog) {
    hub.app.desktopDialogs.authMode = LoginPrompt::kModeEndpointCheck;
    uint8_t buffer[64] = {1, 2, 3};
    const int length = hub.client->onAuthRequest(buffer, 3, sizeof buffer, "ap.example");
    EXPECT_EQ(text(buffer, length), std::string("Probex\0do\0login\0", 16));
    EXPECT_EQ(hub.app.desktopDialogs.shownCount("auth"), 0u);
    EXPECT_EQ(authClosedPosts(), 0u);

    uint8_t small[15] = {};
    EXPECT_EQ(hub.client->onAuthRequest(small, 0, sizeof small, "ap.example"), 0) << "never beyond capacity";
}

struct LoginCase {
    const char* name;
    int result;
    int answerLength; // what the dialog reports
    int expected;
};

class ProxyClientLogin : public ProxyClientListeners, public testing::WithParamInterface<LoginCase> {};

TEST_P(ProxyClientLogin, GivesTheAnswerLengthAndSignalsTheClosedPrompt) {
    std::string server;
    hub.app.desktopDialogs.onAuth = [&](FakeDesktopDialogs::AuthForm& form) {
        server = form.server;
        std::memcpy(form.buffer, "ANSWER", 6);
        form.resultLength = GetParam().answerLength;
        return GetParam().result;
    };
    uint8_t buffer[32] = {};
    EXPECT_EQ(hub.client->onAuthRequest(buffer, 4, sizeof buffer, "ap.example"), GetParam().expected);
    EXPECT_EQ(server, "ap.example");
    EXPECT_EQ(authClosedPosts(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ProxyClientLogin,
                         testing::Values(LoginCase{"Ok", dialog_result::kOk, 6, 6},
                                         LoginCase{"Cancel", dialog_result::kCancel, 6, 0},
                                         LoginCase{"LongerThanTheBuffer", dialog_result::kOk, 99, 32}),
                         [](const testing::TestParamInfo<LoginCase>& info) { return info.param.name; });

TEST_F(ProxyClientListeners, NoLoginIsAskedWhileTheApplicationCloses) {
    hub.app.closing = true;
    uint8_t buffer[16] = {};
    EXPECT_EQ(hub.client->onAuthRequest(buffer, 4, sizeof buffer, "ap.example"), 0);
    EXPECT_TRUE(hub.app.desktopDialogs.records().empty());
    EXPECT_EQ(authClosedPosts(), 0u);
}

TEST_F(ProxyClientListeners, TheLoginHasTheActiveProgressWindowAsParent) {
    FakeLoadConfigProgress progress;
    ProxyClientTestAccess::setProgressDialog(*hub.client, &progress);
    uint8_t buffer[16] = {};
    hub.client->onAuthRequest(buffer, 4, sizeof buffer, "ap.example");
    progress.activate();
    hub.client->onAuthRequest(buffer, 4, sizeof buffer, "ap.example");
    ProxyClientTestAccess::setProgressDialog(*hub.client, nullptr);
    const std::vector<FakeDesktopDialogs::Record> records = hub.app.desktopDialogs.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].parent, 0u) << "an inactive window is no parent";
    EXPECT_EQ(records[1].parent, FakeLoadConfigProgress::kHandle);
}

TEST_F(ProxyClientListeners, SingleSignOnSendsTheFieldsOnlyOnOk) {
    std::vector<SSOField> fields(1);
    fields[0].name = "username";
    hub.app.desktopDialogs.onSSO = [](std::vector<SSOField>& edited) {
        edited[0].value = "alice";
        return dialog_result::kOk;
    };
    EXPECT_TRUE(hub.client->onSSORequest("Sign on", fields, "ap.example"));
    EXPECT_EQ(fields[0].value, "alice");
    EXPECT_EQ(shownTexts("sso"), (std::vector<std::string>{"Sign on", "ap.example"}));
    hub.app.desktopDialogs.onSSO = nullptr;
    EXPECT_FALSE(hub.client->onSSORequest("Sign on", fields, "ap.example"));
}

TEST_F(ProxyClientListeners, AlertsGoToTheApplication) {
    hub.client->onAlert(Ezo(5030008));
    EXPECT_EQ(hub.app.alerts(), std::vector<uint32_t>{5030008});
}

struct CertificateCase {
    const char* name;
    std::vector<std::u16string> names;
    int result;
    size_t choice;
    int expected; // index into names, -1 none
    size_t dialogs;
};

class ProxyClientClientCertificate : public ProxyClientListeners,
                                     public testing::WithParamInterface<CertificateCase> {};

TEST_P(ProxyClientClientCertificate, IsChosenByTheUserOnlyWhenThereIsAChoice) {
    hub.app.desktopDialogs.onCert = [](const std::vector<std::u16string>&, size_t& chosen) {
        chosen = GetParam().choice;
        return GetParam().result;
    };
    std::vector<const char16_t*> list;
    for (const std::u16string& name : GetParam().names)
        list.push_back(name.c_str());
    list.push_back(nullptr);
    const char16_t* answer = hub.client->chooseClientCertificate(list.data());
    EXPECT_EQ(answer, GetParam().expected < 0 ? nullptr : list[static_cast<size_t>(GetParam().expected)])
        << "one of the offered pointers, or none";
    EXPECT_EQ(hub.app.desktopDialogs.shownCount("cert"), GetParam().dialogs);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ProxyClientClientCertificate,
    testing::Values(CertificateCase{"None", {}, dialog_result::kOk, 0, -1, 0},
                    CertificateCase{"One", {u"alice"}, dialog_result::kCancel, 0, 0, 0},
                    CertificateCase{"ManyChosen", {u"alice", u"bob", u"carol"}, dialog_result::kOk, 1, 1, 1},
                    CertificateCase{"ManyCancelled", {u"alice", u"bob"}, dialog_result::kCancel, 1, -1, 1}),
    [](const testing::TestParamInfo<CertificateCase>& info) { return info.param.name; });

TEST_F(ProxyClientListeners, ANullCertificateListIsNone) {
    EXPECT_EQ(hub.client->chooseClientCertificate(nullptr), nullptr);
}

// --- connection reports

class ProxyClientReports : public ProxyClientListeners {
protected:
    ProxyClientReports() : entry(ProxyClientTestAccess::addServerEntry(*hub.client, "ap.example", 443)) {}
    std::vector<Balloon> balloons() { return hub.app.trayIcon.balloons(); }

    std::shared_ptr<ServerEntry> entry;
};

const Balloon kConnected{1, "Connection Established", "Connected to ap.example:443"};
const Balloon kLost{2, "Connection lost",
                    "The connection to ap.example:443 ended. It is made again when a program next uses the "
                    "tunnel."};

TEST_F(ProxyClientReports, ConnectedAndDisconnectedAreIdempotent) {
    hub.client->onTunnelDisconnected("ap.example", 443);
    EXPECT_TRUE(balloons().empty()) << "never connected";
    hub.client->onTunnelConnected("ap.example", 443);
    hub.client->onTunnelConnected("ap.example", 443);
    EXPECT_EQ(balloons(), std::vector<Balloon>{kConnected});
    EXPECT_TRUE(entry->has(ServerEntry::kConnected));
    EXPECT_FALSE(ProxyClientTestAccess::disconnected(*hub.client));

    hub.client->onTunnelDisconnected("ap.example", 443);
    hub.client->onTunnelDisconnected("ap.example", 443);
    EXPECT_EQ(balloons(), (std::vector<Balloon>{kConnected, kLost}));
    EXPECT_FALSE(entry->has(ServerEntry::kConnected));
    EXPECT_TRUE(ProxyClientTestAccess::disconnected(*hub.client));
    EXPECT_EQ(hub.app.trayIcon.iconsSet(), (std::vector<int>{203, 253}));

    hub.client->onTunnelConnected("other.example", 443);
    EXPECT_EQ(balloons().size(), 2u) << "no entry, no report";
}

// The icon, the balloon and the tooltip a user hovers say the same at once.
TEST_F(ProxyClientReports, AnIdleConnectionThatEndsIsReportedOnceWithTheTooltip) {
    hub.client->onChannelEngineLost("ap.example", 443);
    EXPECT_EQ(balloons(), std::vector<Balloon>{kLost});
    EXPECT_EQ(hub.app.trayIcon.iconsSet(), std::vector<int>{253});
    ASSERT_FALSE(hub.app.trayIcon.tooltipsSet().empty());
    EXPECT_EQ(hub.app.trayIcon.tooltipsSet().back(), "Ambrel - Connection lost");
    EXPECT_TRUE(ProxyClientTestAccess::disconnected(*hub.client));

    // A program's connect that fails then tells nothing new; one that succeeds is announced.
    hub.client->onTunnelDisconnected("ap.example", 443);
    EXPECT_EQ(balloons().size(), 1u);
    hub.client->onTunnelConnected("ap.example", 443);
    EXPECT_EQ(balloons(), (std::vector<Balloon>{kLost, kConnected}));
    hub.client->onChannelEngineLost("other.example", 443);
    EXPECT_EQ(balloons().size(), 2u) << "no entry, no report";
}

TEST_F(ProxyClientReports, AnAcquireIpAccessPointLeavesTheBalloonToTheAddress) {
    entry->set(ServerEntry::kAcquireIp);
    hub.client->onTunnelConnected("ap.example", 443);
    EXPECT_TRUE(balloons().empty());
    EXPECT_TRUE(entry->has(ServerEntry::kConnected));
}

TEST_F(ProxyClientReports, QuietDisconnectMutesOnlyTheBalloon) {
    entry->set(ServerEntry::kDnsForwarding);
    ProxyClientTestAccess::dnsProxy(*hub.client) =
        new DNSProxy(htonl(INADDR_LOOPBACK), 0, hub.localAddresses);
    hub.client->onTunnelConnected("ap.example", 443);
    hub.client->setQuietDisconnect(true);
    RecordedLogLines log;
    hub.client->onTunnelDisconnected("ap.example", 443);
    EXPECT_EQ(balloons(), std::vector<Balloon>{kConnected});
    EXPECT_FALSE(ProxyClientTestAccess::disconnected(*hub.client));
    EXPECT_FALSE(entry->has(ServerEntry::kConnected));
    EXPECT_TRUE(log.has(LOG_LEVEL_DEBUG, "Disable DNS Forwarding")) << log.all();
}

TEST_F(ProxyClientReports, ForwardingIsSwitchedOnlyWhenThereIsADnsProxy) {
    RecordedLogLines log;
    hub.client->onTunnelConnected("ap.example", 443);
    EXPECT_FALSE(log.has(LOG_LEVEL_DEBUG, "Enable DNS Forwarding"));
    EXPECT_TRUE(log.has(LOG_LEVEL_DEBUG, "Connection Established to ap.example:443")) << log.all();
}

TEST_F(ProxyClientReports, AnAcquiredAddressIsAnnouncedAndRegisteredOnce) {
    const std::string suffix = "corp.example";
    ASSERT_EQ(writeRegistryString(platform::HKEY_CURRENT_USER, "SOFTWARE\\Tarnhollow\\Ambrel", "DNSSUFFIX",
                                  suffix.c_str(), static_cast<int>(suffix.size() + 1)),
              0);
    ProxyClientTestAccess::setDisconnected(*hub.client, true);
    const uint32_t address = inet_addr("10.1.2.3");
    hub.client->onTunnelAcquireAddress("ap.example", 443, address);
    EXPECT_EQ(balloons(),
              (std::vector<Balloon>{{1, "Connection Established", "Acquired 10.1.2.3 from ap.example:443"}}));
    EXPECT_EQ(entry->acquiredAddress, address);
    EXPECT_FALSE(ProxyClientTestAccess::disconnected(*hub.client));
    EXPECT_EQ(hub.registrations, 1);

    hub.client->onTunnelAcquireAddress("ap.example", 443, address);
    EXPECT_EQ(balloons().back(), kConnected) << "the same address again";
    EXPECT_EQ(hub.registrations, 1) << "registered once";

    hub.client->onTunnelAcquireAddress("ap.example", 443, 0);
    hub.client->onTunnelAcquireAddress("other.example", 443, address);
    EXPECT_EQ(balloons().size(), 2u);
    EXPECT_EQ(hub.app.trayIcon.iconsSet(), (std::vector<int>{203, 203}));
}

// --- the proxy credentials prompt

TEST_F(ProxyClientListeners, ProxyCredentialsGoToTheTunnelsAndTheRequests) {
    QRTPTunnel::clearProxyCredentials();
    WinInetProxyCredentials::clear();
    std::string realm;
    hub.app.desktopDialogs.onAuth = [&](FakeDesktopDialogs::AuthForm& form) {
        realm = form.server;
        const char answer[] = "BASIC\0username\0bob\0password\0secret\0domain\0CORP";
        std::memcpy(form.buffer, answer, sizeof answer);
        form.resultLength = sizeof answer;
        return dialog_result::kOk;
    };
    WinInetProxyCredentials::prompt(1, "proxy.example");
    EXPECT_EQ(realm, "proxy.example");
    EXPECT_EQ(QRTPTunnel::getProxyUsername(), "bob");
    platform::HttpRequest request;
    WinInetProxyCredentials::applyTo(request);
    EXPECT_EQ(request.proxyUser, "CORP\\bob");
    EXPECT_EQ(request.proxyPassword, "secret");
    EXPECT_EQ(authClosedPosts(), 0u) << "not a login of an Access Point";

    hub.app.desktopDialogs.onAuth = nullptr; // cancelled
    promptProxyCredentials(1, nullptr);
    EXPECT_EQ(QRTPTunnel::getProxyUsername(), "bob") << "a cancelled prompt keeps what was there";
    QRTPTunnel::clearProxyCredentials();
    WinInetProxyCredentials::clear();
}

} // namespace
