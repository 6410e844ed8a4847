// test-label: peer
// A synchronisation as "Synchronize Now" runs it, without a window: the session controller sends
// the real settings store's document to the in-process test Access Point (read back by python3),
// the Access Point's reply is applied and the time of the last synchronisation is stored.
#include "app/api/WindowMessage.h"
#include "app/favorites/Favorites.h"
#include "app/preferences/DlgPreferences.h"
#include "app/preferences/DlgPreferencesCmdTab.h"
#include "app/preferences/DlgPreferencesGeneralTab.h"
#include "app/preferences/DlgPreferencesSyncSettinsTab.h"
#include "app/settings/AmbrelSettings.h"
#include "app/settings/PrivateDesktopHome.h"
#include "app/support/HeadlessUi.h"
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
#include "session/stores/TrustedAccessPoints.h"
#include "testap/TestAccessPoint.h"
#include "testap/TestPki.h"
#include "testap/config/ApConfigScript.h"
#include "testap/config/ApConfigService.h"
#include "testap/config/ApDocumentFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// The application with the real settings store, whose notices a test may take.
class AmbrelWithSettings : public FakeAmbrel {
public:
    // Hands out the same object the tests read as app.store, so what the session code stores is
    // visible to them directly.
    SyncSettings& settings() override { return store; }
    // The callbacks capture this and use members declared further down, which are initialised
    // after the store. They may therefore run only once the whole object is built.
    AmbrelSettings store{AmbrelSettings::Neighbours{
        {},
        [this] { ++favoritesRefreshed; },
        nullptr,
        "/opt/ambrel",
        [this](const GeneralSettings& general, const std::list<std::string>& commands,
               const DiagnosticLogMap& diagnostics) {
            // Calling an empty std::function throws, and most tests here leave this one unset, so
            // it is checked first.
            if (preferencesReceived)
                preferencesReceived(general, commands, diagnostics);
        },
        [this] {
            if (lastSyncTimeChanged)
                lastSyncTimeChanged();
        }}};
    int favoritesRefreshed = 0;
    std::function<void(const GeneralSettings&, const std::list<std::string>&, const DiagnosticLogMap&)>
        preferencesReceived;
    std::function<void()> lastSyncTimeChanged;
};

// Prints the display name of each item, one per line in document order. The XML parser resolves
// the entities, so the output is the name as the user typed it. Items without attribute children,
// such as trusted commands, print nothing, and a document that is not well formed ends the script
// with an error.
constexpr const char* kFavoriteNames = R"py(
import sys, xml.etree.ElementTree as tree
root = tree.parse(sys.argv[1]).getroot()
for item in root.iter("item"):
    for member in item.findall("attribute"):
        if member.get("name") == "mDisplayName":
            print(member.get("value"))
)py";

// The default reply of each test: one favorite, a new token and two times. The times sit in
// different places: t-up is the root's timestamp, t-down an attribute inside the container.
const char* const kReply =
    R"(<ClientSettings errorCode="0" isNeedUpdate="true" timestamp="t-up">)"
    R"(<attribute name="mAMFavoriteSettings" type="container" value="amfavoritesettings">)"
    R"(<attribute name="mFavorites" type="list"><item type="container" value="amfavoriteitem">)"
    R"(<attribute name="mDisplayName" value="From server"/><attribute name="mServer" value="ap.example:4100"/>)"
    R"(<attribute name="mLinkedResourceKey" value="lab"/></item></attribute>)"
    R"(<attribute name="mTrans" value="next-token"/><attribute name="mDownLoadClientSettingsTime" value="t-down"/>)"
    R"(</attribute></ClientSettings>)";

// Carries preferences instead of favorites, for the test that watches the open window's pages.
const char* const kReplyWithPreferences =
    R"(<ClientSettings errorCode="0" isNeedUpdate="true" timestamp="t-up">)"
    R"(<attribute name="mAMFavoriteSettings" type="container" value="amfavoritesettings">)"
    R"(<attribute name="mUpdateServers" value="synced.example"/>)"
    R"(<attribute name="mTrustedCommands" type="list"><item value="/bin/synced"/></attribute>)"
    R"(<attribute name="mTrans" value="next-token"/></attribute></ClientSettings>)";

class SettingsSyncPeer : public testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = makeTrustedTestPki();
        // The certificate names ap.example, the host the tests connect to, besides the local names
        // the test server really runs under.
        server = pki->issueServer("settings-ap", {"localhost", "ap.example"}, {"127.0.0.1"});
    }
    static void TearDownTestSuite() {
        // The client's shared TLS state goes before the PKI that the suite's connections were
        // checked against.
        SSLSocketNative::release();
        pki.reset();
    }

    void SetUp() override {
        const std::filesystem::path folder = home.root.path() + "/ap-documents";
        std::filesystem::create_directories(folder / "configs");
        // The range ends at strlen, so the literal's terminator is not part of the reply. A test
        // may set another reply before it synchronises.
        script->setSyncReply(std::vector<uint8_t>(kReply, kReply + std::strlen(kReply)));
        // The service shares the script object with the fixture. That is how a test can change the
        // reply and read the uploads while the server is running.
        ap = startTestAp(server, {testap::ApConfigService::factory(
                                     std::make_shared<testap::ApDocumentFolder>(folder), script)});
        // The port is known only once the Access Point has started, so this has to follow
        // startTestAp.
        tunneltest::resolvedPort() = ap->port();
        // The cache is emptied before the loopback resolver goes in; an address kept from an
        // earlier test would be used instead of asking the resolver.
        HostAddressCache::clearAll();
        HostAddressCache::setResolver(tunneltest::loopbackResolver);
        // Cookies are kept for the whole process, so those of an earlier test's Access Point must
        // not reach this one.
        QRTPTunnel::clearCookies();
        usercomm::UserCommunication::start(); // false when an earlier test started it
        // The certificate of a host name the machine does not know is accepted.
        app.desktopDialogs.onCertValidation = [](const std::string&) { return dialog_result::kOk; };
        ProxyClientServices services;
        services.app = &app;
        // Reports that no proxy was found, whatever the machine's own settings are.
        services.detectProxy = [](const char*, std::string&) { return false; };
        client = std::make_unique<ProxyClient>(services);
        // Both lists are reached through free functions and outlive the fixture. Leftover entries
        // would turn up in the next uploaded document.
        getFavorites().clear();
        getRecentHistory().clear();
    }
    void TearDown() override {
        // The client goes first, while the Access Point it talked to is still running.
        client.reset();
        ap->stop();
        // Taking the resolver away comes before clearing the cache, so no loopback address is left
        // behind for later tests.
        HostAddressCache::setResolver(nullptr);
        HostAddressCache::clearAll();
        getFavorites().clear();
    }

    // Static, so all tests of the suite share one PKI and one server certificate; SetUp starts a
    // new Access Point with it each time.
    static inline std::unique_ptr<testap::TestPki> pki;
    static inline testap::TestPki::Issued server;
    // Declared before the application, so the private home exists when the settings store is built
    // and is removed after the store is gone.
    PrivateDesktopHome home;
    std::shared_ptr<testap::ApConfigScript> script = std::make_shared<testap::ApConfigScript>();
    std::unique_ptr<testap::TestAccessPoint> ap;
    AmbrelWithSettings app;
    // Works on the application through a plain pointer, so it is declared after it and destroyed
    // before it.
    std::unique_ptr<ProxyClient> client;
};

TEST_F(SettingsSyncPeer, SendsTheDocumentAppliesTheReplyAndNotesTheTime) {
    Bookmark local;
    // The ampersand and the brackets have to survive writing and parsing for the name to come back
    // equal below.
    local.displayName = "Local & <own>";
    local.server = "ap.example";
    local.conf = "lab";
    getFavorites().replaceAll({local});
    // Names the same host and port the test synchronises with, so the token stored next belongs to
    // this server and may be sent to it.
    app.store.SetSyncServer(std::string("ap.example"), ap->port());
    ASSERT_TRUE(app.store.SetLocalTrans("first-token"));

    Ezo error;
    std::string message;
    ASSERT_TRUE(client->syncClientSettings("ap.example", ap->port(), nullptr, &error, &message, true, true))
        << error.getCode() << " " << message;

    const std::vector<testap::ApConfigLog::Upload> uploads = script->log().uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const std::string sent = home.home + "/sent.xml";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before python opens it.
    std::ofstream(sent) << uploads.front().content.data();
    std::string names;
    ASSERT_TRUE(platform::runProgramForOutput({"python3", "-c", kFavoriteNames, sent}, 20000, 4096, names));
    EXPECT_EQ(names, "Local & <own>\n");
    // A search in the raw text is enough here: the token needs no escaping and has a value
    // attribute of its own.
    EXPECT_NE(uploads.front().content.data().find(R"(value="first-token")"), std::string::npos);

    const std::vector<Bookmark> favorites = getFavorites().load();
    ASSERT_EQ(favorites.size(), 1u);
    // The reply's list replaces the local one instead of being merged with it, so one favorite
    // remains. Its server text ap.example:4100 has been split into host and port.
    EXPECT_EQ(favorites[0].displayName, "From server");
    EXPECT_EQ(favorites[0].port, 4100);
    EXPECT_EQ(app.favoritesRefreshed, 1);
    // The reply's mTrans takes the place of first-token.
    EXPECT_EQ(app.store.GetLocalTrans(), "next-token");
    EXPECT_EQ(app.store.GetSettingsUpLoadTime(), "t-up");
    EXPECT_EQ(app.store.GetSettingsDownLoadTime(), "t-down");
    EXPECT_EQ(app.store.GetSyncServer(), "ap.example:" + std::to_string(ap->port()));
    // The value depends on the clock, so the test checks just that a time was stored.
    EXPECT_FALSE(app.store.GetLastSyncTime().empty());
}

// The sync server's token goes only to the server that issued it. The user's sync server is
// sync.home.test: an Access Point he trusts for its commands exchanges his settings but gets no
// token and stays no sync server; one he names by hand becomes his sync server without the old
// server's token, and its own is kept.
TEST_F(SettingsSyncPeer, TheSyncServersTokenGoesOnlyToIt) {
    // The last three columns are what the store must hold afterwards. In the first row they equal
    // what it held before; in the second they come from the Access Point's address and its reply.
    const struct {
        const char* label;
        bool trusted;
        bool interactive;
        std::string syncServer; // afterwards
        std::string token;
        std::string upLoadTime;
    } cases[] = {
        {"TrustedAccessPoint", true, false, "sync.home.test", "token-of-sync.home.test",
         "up-of-sync.home.test"},
        {"ByHand", false, true, "ap.example:" + std::to_string(ap->port()), "next-token", "t-up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both cases share one store, so each starts by putting the old sync server, its token and
        // its times back. Port 443 is left out of the stored text, which is why the first case
        // expects the bare host name.
        app.store.SetSyncServer("sync.home.test", 443);
        ASSERT_TRUE(app.store.SetLocalTrans("token-of-sync.home.test"));
        ASSERT_TRUE(app.store.SetSettingsUpLoadTime("up-of-sync.home.test"));
        ASSERT_TRUE(app.store.SetSettingsDownLoadTime("down-of-sync.home.test"));
        Bookmark local;
        local.displayName = "Local";
        local.server = "ap.example";
        local.conf = "lab";
        getFavorites().replaceAll({local});
        if (c.trusted)
            addTrustedAccessPoint("ap.example");

        Ezo error;
        std::string message;
        const bool synchronised = client->syncClientSettings("ap.example", ap->port(), nullptr, &error,
                                                             &message, c.interactive, true);
        // Trust is withdrawn before the result is asserted. A failed ASSERT leaves the test at
        // once and would otherwise keep the Access Point trusted for later tests.
        removeTrustedAccessPoint("ap.example");
        ASSERT_TRUE(synchronised) << error.getCode() << " " << message;

        const std::vector<testap::ApConfigLog::Upload> uploads = script->log().uploads();
        ASSERT_FALSE(uploads.empty());
        // The log grows over the loop: in the second case it holds two uploads, and the last one
        // belongs to the current case.
        const std::string sent = uploads.back().content.data();
        EXPECT_NE(sent.find("Local"), std::string::npos) << "a server the user chose gets his lists";
        // The token and both times belong to sync.home.test, and neither case talks to that host,
        // so none of the three texts may appear.
        for (const char* text : {"token-of-sync.home.test", "up-of-sync.home.test", "down-of-sync.home.test"})
            EXPECT_EQ(sent.find(text), std::string::npos) << text << " went to another server:\n" << sent;
        // The reply's favorites are applied in both cases, even where its token and time are not
        // taken over.
        const std::vector<Bookmark> favorites = getFavorites().load();
        ASSERT_EQ(favorites.size(), 1u);
        EXPECT_EQ(favorites[0].displayName, "From server");
        EXPECT_EQ(app.store.GetSyncServer(), c.syncServer);
        EXPECT_EQ(app.store.GetLocalTrans(), c.token);
        EXPECT_EQ(app.store.GetSettingsUpLoadTime(), c.upLoadTime);
    }
}

// The window's own path: the user presses Synchronize Now, the synchronisation runs on a thread of
// its own, and what it changed reaches the open window through posted tasks, as the main window
// hands its notices on.
TEST_F(SettingsSyncPeer, SynchronizeNowFromTheOpenWindowRefreshesItsLabelAndPages) {
    script->setSyncReply(std::vector<uint8_t>(kReplyWithPreferences,
                                              kReplyWithPreferences + std::strlen(kReplyWithPreferences)));
    HeadlessUi ui;
    std::thread worker;
    PreferencesServices made;
    // Stands in for the window's background runner. The work runs on a real thread, and its end is
    // posted back, so done runs on the thread that drives the window.
    made.runAway = [&](std::function<void()> work, std::function<void()> done) {
        worker = std::thread([&ui, work, done] {
            // The work has to finish first. Notices it raises on the way are thus posted before
            // done, which brings up the final message.
            work();
            ui.system.postTask(done);
        });
    };
    made.synchronize = [this](const std::string& server, Ezo* error, std::string* errorText) {
        // Splits host:port at the first colon, so the text must contain one; the test types it
        // that way below.
        const size_t colon = server.find(':');
        const auto port = static_cast<uint16_t>(std::stoi(server.substr(colon + 1)));
        return client->syncClientSettings(server.substr(0, colon).c_str(), port, nullptr, error, errorText,
                                          true, true);
    };
    DlgPreferences window(ui.system, made);
    // Called from within the synchronisation, which runs on the worker thread, so it may not touch
    // the window itself. The task copies the three values because the references may be gone by
    // the time it runs.
    app.preferencesReceived = [&](const GeneralSettings& general, const std::list<std::string>& commands,
                                  const DiagnosticLogMap& diagnostics) {
        ui.system.postTask([&window, general, commands, diagnostics] {
            // Checked when the task runs, not when it is posted, since the window may have been
            // closed in between.
            if (window.isVisible())
                window.applySyncedSettings(general, commands, diagnostics);
        });
    };
    // Passes no value along: the window reads the stored time itself when the task runs.
    app.lastSyncTimeChanged = [&] { ui.system.postTask([&window] { window.refreshLastSyncTime(); }); };
    window.showPreferences();
    DlgPreferencesSyncSettinsTab& sync = window.tabs().synchronization();
    ASSERT_TRUE(window.userSelects(PreferenceTabCtrl::kControlId, PreferenceTabCtrl::kSynchronization));
    // Nothing has been synchronised in this fresh home yet, so the label ends after its two
    // blanks.
    EXPECT_EQ(sync.text(DlgPreferencesSyncSettinsTab::kLastSync), "Last Successful Synchronization:  ");

    ASSERT_TRUE(sync.userTypes(DlgPreferencesSyncSettinsTab::kSyncServer,
                               "ap.example:" + std::to_string(ap->port())));
    ASSERT_TRUE(sync.userClicks(DlgPreferencesSyncSettinsTab::kSyncNow));
    // The click has only started the worker. This loop runs the posted tasks on the test's thread
    // until the closing message appears.
    ui.system.runUntil([&] { return !ui.backend.messageBoxes().empty(); });
    // A std::thread must be joined before it is destroyed, or the program terminates.
    worker.join();
    EXPECT_EQ(ui.backend.messageBoxes()[0].request.text, "Synchronization successful.");
    EXPECT_EQ(script->log().uploads().size(), 1u);
    ASSERT_FALSE(app.store.GetLastSyncTime().empty());
    EXPECT_EQ(sync.text(DlgPreferencesSyncSettinsTab::kLastSync),
              "Last Successful Synchronization:  " + app.store.GetLastSyncTime());
    // The pages show the reply's values without the window being opened again, so
    // applySyncedSettings has reached them.
    EXPECT_EQ(window.tabs().general().items(DlgPreferencesGeneralTab::kUpdateServer),
              std::vector<std::string>{"synced.example"});
    EXPECT_EQ(window.tabs().commands().rows(DlgPreferencesCmdTab::kList),
              std::vector<std::vector<std::string>>{{"/bin/synced"}});
}

// testap without a settings document of its own answers as a server would: the upload is taken
// as the state to keep and comes back whole, ports and history times included.
TEST_F(SettingsSyncPeer, AnAccessPointWithoutASettingsDocumentSendsTheUploadBackWhole) {
    // Takes away the reply SetUp installed, so the Access Point has to answer from the upload.
    script->setSyncReply(std::nullopt);
    Bookmark lab;
    lab.displayName = "Lab";
    lab.server = "ap.example";
    // One port is written out and the other, 443, is dropped from the text. Both have to come back
    // as numbers: 8443 from ap.example:8443, and 443 from the bare ap.example.
    lab.port = 8443;
    lab.conf = "lab";
    Bookmark office = lab;
    office.displayName = "Office";
    office.port = 443;
    getFavorites().replaceAll({lab, office});
    Bookmark recent = lab;
    // Set on the history entry, where the document carries the time.
    recent.accesstime = 1700000000;
    getRecentHistory().replaceAll({recent});

    Ezo error;
    std::string message;
    ASSERT_TRUE(client->syncClientSettings("ap.example", ap->port(), nullptr, &error, &message, true, true))
        << error.getCode() << " " << message;
    EXPECT_EQ(app.favoritesRefreshed, 1);
    const std::vector<Bookmark> favorites = getFavorites().load();
    ASSERT_EQ(favorites.size(), 2u);
    EXPECT_EQ(favorites[0].displayName, "Lab");
    EXPECT_EQ(favorites[0].server, "ap.example");
    EXPECT_EQ(favorites[0].port, 8443);
    EXPECT_EQ(favorites[1].port, 443);
    const std::vector<Bookmark> history = getRecentHistory().load();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].port, 8443);
    EXPECT_EQ(history[0].accesstime, 1700000000);
    // The Access Point chooses this time itself, so no fixed text can be expected.
    EXPECT_FALSE(app.store.GetSettingsUpLoadTime().empty());
}

} // namespace
