// test-label: peer
// A synchronisation as "Synchronize Now" runs it, without a window: the session controller sends
// the real settings store's document to the in-process test Access Point (read back by python3),
// the Access Point's reply is applied and the time of the last synchronisation is stored.
#include "app/api/WindowMessage.h"
#include "app/favorites/Favorites.h"
#include "app/settings/AmbrelSettings.h"
#include "app/settings/PrivateDesktopHome.h"
#include "base/net/HostAddressCache.h"
#include "base/objects/UserCommunication.h"
#include "fixtures/ap/TrustedTestAp.h"
#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "platform/proxy/ProxyProgramOutput.h"
#include "qrtp/tls/SSLSocketNative.h"
#include "qrtp/tunnel/QRTPTunnel.h"
#include "session/hub/ProxyClient.h"
#include "session/stores/BookmarkHandler.h"
#include "session/stores/RecentHistoryHandler.h"
#include "testap/ApConfigScript.h"
#include "testap/ApConfigService.h"
#include "testap/ApDocumentFolder.h"
#include "testap/TestAccessPoint.h"
#include "testap/TestPki.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// The application with the real settings store.
class AmbrelWithSettings : public FakeAmbrel {
public:
    SyncSettings& settings() override { return store; }
    AmbrelSettings store{
        AmbrelSettings::Neighbours{{}, [this] { ++favoritesRefreshed; }, nullptr, "/opt/ambrel", {}, {}}};
    int favoritesRefreshed = 0;
};

constexpr const char* kFavoriteNames = R"py(
import sys, xml.etree.ElementTree as tree
root = tree.parse(sys.argv[1]).getroot()
for item in root.iter("item"):
    for member in item.findall("attribute"):
        if member.get("name") == "mDisplayName":
            print(member.get("value"))
)py";

const char* const kReply =
    R"(<ClientSettings errorCode="0" isNeedUpdate="true" timestamp="t-up">)"
    R"(<attribute name="mAMFavoriteSettings" type="container" value="amfavoritesettings">)"
    R"(<attribute name="mFavorites" type="list"><item type="container" value="amfavoriteitem">)"
    R"(<attribute name="mDisplayName" value="From server"/><attribute name="mServer" value="ap.example:4100"/>)"
    R"(<attribute name="mLinkedResourceKey" value="lab"/></item></attribute>)"
    R"(<attribute name="mTrans" value="next-token"/><attribute name="mDownLoadClientSettingsTime" value="t-down"/>)"
    R"(</attribute></ClientSettings>)";

class SettingsSyncPeer : public testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = makeTrustedTestPki();
        server = pki->issueServer("settings-ap", {"localhost", "ap.example"}, {"127.0.0.1"});
    }
    static void TearDownTestSuite() {
        SSLSocketNative::release();
        pki.reset();
    }

    void SetUp() override {
        const std::filesystem::path folder = home.root.path() + "/ap-documents";
        std::filesystem::create_directories(folder / "configs");
        script->setSyncReply(std::vector<uint8_t>(kReply, kReply + std::strlen(kReply)));
        ap = startTestAp(server, {testap::ApConfigService::factory(
                                     std::make_shared<testap::ApDocumentFolder>(folder), script)});
        tunneltest::resolvedPort() = ap->port();
        HostAddressCache::clearAll();
        HostAddressCache::setResolver(tunneltest::loopbackResolver);
        QRTPTunnel::clearCookies();
        usercomm::UserCommunication::start(); // false when an earlier test started it
        // The certificate of a host name the machine does not know is accepted.
        app.desktopDialogs.onCertValidation = [](const std::string&) { return dialog_result::kOk; };
        ProxyClientServices services;
        services.app = &app;
        services.detectProxy = [](const char*, std::string&) { return false; };
        client = std::make_unique<ProxyClient>(services);
        getFavorites().clear();
        getRecentHistory().clear();
    }
    void TearDown() override {
        client.reset();
        ap->stop();
        HostAddressCache::setResolver(nullptr);
        HostAddressCache::clearAll();
        getFavorites().clear();
    }

    static inline std::unique_ptr<testap::TestPki> pki;
    static inline testap::TestPki::Issued server;
    PrivateDesktopHome home;
    std::shared_ptr<testap::ApConfigScript> script = std::make_shared<testap::ApConfigScript>();
    std::unique_ptr<testap::TestAccessPoint> ap;
    AmbrelWithSettings app;
    std::unique_ptr<ProxyClient> client;
};

TEST_F(SettingsSyncPeer, SendsTheDocumentAppliesTheReplyAndNotesTheTime) {
    Bookmark local;
    local.displayName = "Local & <own>";
    local.server = "ap.example";
    local.conf = "lab";
    getFavorites().replaceAll({local});
    ASSERT_TRUE(app.store.SetLocalTrans("first-token"));

    Ezo error;
    std::string message;
    ASSERT_TRUE(client->syncClientSettings("ap.example", ap->port(), nullptr, &error, &message, true, true))
        << error.getCode() << " " << message;

    const std::vector<testap::ApConfigLog::Upload> uploads = script->log().uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const std::string sent = home.home + "/sent.xml";
    std::ofstream(sent) << uploads.front().content.data();
    std::string names;
    ASSERT_TRUE(platform::runProgramForOutput({"python3", "-c", kFavoriteNames, sent}, 20000, 4096, names));
    EXPECT_EQ(names, "Local & <own>\n");
    EXPECT_NE(uploads.front().content.data().find(R"(value="first-token")"), std::string::npos);

    const std::vector<Bookmark> favorites = getFavorites().load();
    ASSERT_EQ(favorites.size(), 1u);
    EXPECT_EQ(favorites[0].displayName, "From server");
    EXPECT_EQ(favorites[0].port, 4100);
    EXPECT_EQ(app.favoritesRefreshed, 1);
    EXPECT_EQ(app.store.GetLocalTrans(), "next-token");
    EXPECT_EQ(app.store.GetSettingsUpLoadTime(), "t-up");
    EXPECT_EQ(app.store.GetSettingsDownLoadTime(), "t-down");
    EXPECT_EQ(app.store.GetSyncServer(), "ap.example:" + std::to_string(ap->port()));
    EXPECT_FALSE(app.store.GetLastSyncTime().empty());
}

} // namespace
