// test-label: net
// Synchronising the user's settings with the in-process test Access Point: what is sent, what is
// applied, the message for each failure, the sync mode while it runs, and the proxy detected once.
#include "base/ezo/ResourceStrings.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "platform/proxy/ProxySettings.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "session/SessionErrors.h"
#include "session/hub/ProxyClient.h"
#include "session/stores/TrustedAccessPoints.h"
#include "session/support/ConfigurationFetcherTestSupport.h"
#include "sysint/proxy/ProxyDetect.h"
#include "testap/record/ApRecords.h"

#include <atomic>
#include <memory>

namespace {

using fetchtest::bytesOf;
using fetchtest::FetcherToTestAp;
using fetchtest::kHost;
using Bytes = std::vector<uint8_t>;

// Runs syncClientSettings against the in-process test Access Point, with the settings store, the
// proxy settings and the clock replaced by fakes. A test scripts the server through serve, calls
// sync, and then compares the result, error and message with what the fake store and the Access
// Point recorded. The upload is recognised by the first byte of its records: the header is
// acknowledged and the end triggers the reply. That hook runs on the Access Point's thread, so the
// modes it collects are guarded by a lock.
constexpr uint8_t kHeader = 1;
constexpr uint8_t kEnd = 3;

// The machine's proxy settings, counting how often they are read.
class CountedProxySettings : public platform::ProxySettingsSource {
public:
    explicit CountedProxySettings(std::string proxy) : proxy(std::move(proxy)) {}
    bool query(platform::ProxySettings& settings, uint32_t&) override {
        ++reads;
        // Cleared first, so an empty proxy string reports settings with no flag set, and the query
        // still succeeds.
        settings = {};
        if (!proxy.empty()) {
            settings.flags = platform::ProxySettings::kProxy;
            settings.proxy = proxy;
        }
        return true;
    }
    // Atomic because the count may be raised on a different thread from the one where the test
    // reads it.
    std::atomic<int> reads{0};

private:
    std::string proxy;
};

// How the Access Point answers the upload: the acknowledgement status after the header (none:
// it stays silent until the client gives up), then the records after the end.
struct Server {
    // The default 0 accepts the upload; nullopt is not a status but the absence of any
    // acknowledgement.
    std::optional<uint8_t> acknowledgement = 0;
    std::vector<testap::ApRecord> reply;
};

// A failure shows up either as code or as message, and no case in the table sets both.
struct SettingsSyncCase {
    const char* name;
    Server server;
    std::string document; // what the settings store generates
    bool generates;
    bool updates;
    bool result;
    uint32_t code;
    unsigned message; // string number; 0 none
    bool sent;        // the upload reached the Access Point
};

const std::string kReply = "<ClientSettings from=\"server\"/>";
const testap::ApRecord kWholeReply{0, QRTP_RECORD_RESPONSE, bytesOf(kReply)};

// The size limit is tested on both sides: 65535 characters go out, while 65536 give message 48170
// with nothing sent. An alert of 1000000 leaves the error code at 0 and gives message 48166,
// whereas 1032030 comes through as the error code itself. CannotApply fails only after the upload,
// so it counts as sent.
const SettingsSyncCase kSyncCases[] = {
    {"Applied", {0, {kWholeReply}}, "<ClientSettings/>", true, true, true, 0, 0, true},
    {"AccessPointWithoutSync", {std::nullopt, {}}, "<ClientSettings/>", true, true, false, 0, 48169, true},
    {"QuietFailure",
     {0, {{0, QRTP_RECORD_ALERT, testap::alertPayload(1000000, "quiet")}}},
     "<ClientSettings/>",
     true,
     true,
     false,
     0,
     48166,
     true},
    {"OtherFailureIsTheError",
     {0, {{0, QRTP_RECORD_ALERT, testap::alertPayload(1032030, "refused")}}},
     "<ClientSettings/>",
     true,
     true,
     false,
     1032030,
     0,
     true},
    {"EmptyReply",
     {0, {{0, QRTP_RECORD_RESPONSE, {}}}},
     "<ClientSettings/>",
     true,
     true,
     false,
     5030045,
     0,
     true},
    {"CannotGenerate", {0, {kWholeReply}}, "", false, true, false, 0, 48164, false},
    {"LargestDocumentGoesOut", {0, {kWholeReply}}, std::string(65535, 'x'), true, true, true, 0, 0, true},
    {"TooLarge", {0, {kWholeReply}}, std::string(65536, 'x'), true, true, false, 0, 48170, false},
    {"CannotApply", {0, {kWholeReply}}, "<ClientSettings/>", true, false, false, 0, 48165, true},
};

class SettingsSync : public FetcherToTestAp {
protected:
    void SetUp() override {
        FetcherToTestAp::SetUp();
        // Installed before the client exists, so that no test depends on the proxy configured on
        // the machine running it.
        useProxySettings("");
        ProxyClientServices services;
        services.app = &app;
        client = std::make_unique<ProxyClient>(services);
    }
    void TearDown() override {
        client.reset();
        ProxyDetect::resetServices();
        FetcherToTestAp::TearDown();
    }

    void useProxySettings(const std::string& proxy) {
        // The fixture keeps its own reference, so a test can read the count after ProxyDetect has
        // been given the same object.
        proxySettings = std::make_shared<CountedProxySettings>(proxy);
        ProxyDetectServices services;
        services.settings = proxySettings;
        // No search suffixes and no resolvable names leave the settings above as the one source
        // that can yield a proxy.
        services.searchSuffixes = [] { return std::vector<std::string>(); };
        services.nameResolves = [](const std::string&) { return false; };
        ProxyDetect::setServices(services);
    }

    // Scripts the Access Point; the sync mode each upload record found is kept in modes.
    void serve(const Server& server) {
        // The hook outlives this call, so it captures server by value; callers pass temporaries.
        ap->script().setHook(
            QRTP_RECORD_SYNC_REQUEST,
            [this, server](testap::ApConnection& connection, uint16_t channel, const Bytes& payload) {
                {
                    std::lock_guard<std::mutex> guard(modesLock);
                    modes.push_back(ProxyClientTestAccess::syncMode(*client));
                }
                // An empty record has no type byte, so payload[0] must not be read.
                if (payload.empty())
                    return;
                // Moving the fake clock 1 ms past the acknowledgement timeout makes the client
                // give up without a real wait.
                if (payload[0] == kHeader) {
                    if (server.acknowledgement)
                        connection.sendRecord(channel, QRTP_RECORD_SYNC_ACK, {*server.acknowledgement});
                    else
                        fetchtest::fakeClock().advanceMilliseconds(
                            ConfigurationFetcher::kDefaultSyncAckTimeoutMs + 1);
                }
                // The reply waits for the end record; any records between header and end only add
                // to modes.
                if (payload[0] == kEnd)
                    for (const testap::ApRecord& record : server.reply)
                        connection.sendRecord(channel, record.type, record.payload);
            });
    }

    bool sync(bool interactive, const char* cookies = nullptr) {
        // Both outputs are reset because a test may sync several times, and a success would
        // otherwise be judged by what an earlier call left behind.
        error = Ezo();
        message.clear();
        return client->syncClientSettings(kHost, port, cookies, &error, &message, interactive, true);
    }

    std::unique_ptr<ProxyClient> client;
    std::shared_ptr<CountedProxySettings> proxySettings;
    std::mutex modesLock;
    std::vector<uint32_t> modes; // written on the Access Point's thread while sync waits
    Ezo error;
    std::string message;
};

class SyncOutcome : public SettingsSync, public testing::WithParamInterface<SettingsSyncCase> {};

TEST_P(SyncOutcome, GivesTheResultErrorAndMessage) {
    const SettingsSyncCase& c = GetParam();
    FakeSyncSettings& settings = app.settingsStore;
    // With this Access Point as the stored sync server, the outcome does not depend on the rules
    // for servers the user did not choose.
    settings.storedServer = std::string(kHost) + ":" + std::to_string(port); // the one the user chose
    settings.document = c.document;
    settings.generateResult = c.generates;
    settings.updateResult = c.updates;
    serve(c.server);

    EXPECT_EQ(sync(false), c.result);
    EXPECT_EQ(error.getCode(), c.code);
    EXPECT_EQ(message, c.message == 0 ? "" : FormatResourceString(c.message));
    // The mode must be off again after failures as well as after a success.
    EXPECT_EQ(ProxyClientTestAccess::syncMode(*client), ProxyClient::kSyncOff);
    // Expected in every case, the failing ones included: the server is recorded once even when
    // nothing could be generated or sent.
    EXPECT_EQ(settings.syncServers,
              std::vector<std::string>{std::string(kHost) + ":" + std::to_string(port)});
    EXPECT_EQ(!receivedOfType(QRTP_RECORD_SYNC_REQUEST).empty(), c.sent);
    if (c.result) {
        EXPECT_EQ(settings.updates, std::vector<std::string>{kReply});
        EXPECT_EQ(settings.applied, std::vector<bool>{true});
        EXPECT_EQ(settings.syncTimeUpdates, 1);
    } else {
        // A failed sync must not move the time of the last synchronisation, even if the reply had
        // arrived and could not be applied.
        EXPECT_EQ(settings.syncTimeUpdates, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncOutcome, testing::ValuesIn(kSyncCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsSync, ModeIsSetOnlyWhileItRuns) {
    serve({0, {kWholeReply}});
    ASSERT_TRUE(sync(false));
    ASSERT_TRUE(sync(true));
    std::lock_guard<std::mutex> guard(modesLock);
    ASSERT_FALSE(modes.empty());
    // Both runs append to the same list, so the first entry comes from the automatic run and the
    // last from the interactive one.
    EXPECT_EQ(modes.front(), ProxyClient::kSyncAutomatic);
    EXPECT_EQ(modes.back(), ProxyClient::kSyncInteractive);
    EXPECT_EQ(ProxyClientTestAccess::syncMode(*client), ProxyClient::kSyncOff);
}

TEST_F(SettingsSync, CookiesGivenAreStoredForTheAccessPoint) {
    // The cookie store is static, so it is emptied before and after to keep this test apart from
    // others.
    QRTPTunnel::clearCookies();
    serve({0, {kWholeReply}});
    ASSERT_TRUE(sync(false, "ZOSID=abc"));
    EXPECT_NE(QRTPTunnel::getCookies(kHost).find("ZOSID=abc"), std::string::npos);
    QRTPTunnel::clearCookies();
}

TEST_F(SettingsSync, ProxyIsDetectedOncePerRun) {
    serve({0, {kWholeReply}});
    ASSERT_TRUE(sync(false));
    ASSERT_TRUE(sync(false));
    // Two syncs but one read: the second run works with the proxy found by the first.
    EXPECT_EQ(proxySettings->reads, 1);
}

TEST_F(SettingsSync, MalformedProxyFailsTheSync) {
    // Replaces the empty settings from SetUp before the first sync, so this is what detection
    // reads.
    useProxySettings("proxy-without-port");
    serve({0, {kWholeReply}});
    EXPECT_FALSE(sync(false));
    EXPECT_EQ(error.getCode(), session::kInvalidProxyFormat);
    // The format error comes up before anything is uploaded.
    EXPECT_TRUE(receivedOfType(QRTP_RECORD_SYNC_REQUEST).empty());
}

// An automatic synchronisation after a link was followed to an Access Point the user did not choose
// as his sync server, nor trusts: it leaves his lists out both ways and stays no sync server. The
// sync server's token goes only to the stored sync server; a trusted Access Point becomes the sync
// server only when none is stored, the one the user names by hand always.
TEST_F(SettingsSync, OnlyAServerTheUserChoseTakesTheWholeStateAndBecomesTheSyncServer) {
    // Host and port together identify the sync server, so a stored entry with the same host and
    // port 1 counts as another server.
    const std::string self = std::string(kHost) + ":" + std::to_string(port);
    const struct {
        const char* label;
        std::string stored;
        bool trusted;
        bool interactive;
        SyncScope sent;
        SyncScope kept;
        bool becomesSyncServer;
    } cases[] = {
        {"NoneStored", "", false, false, SyncScope::WithoutLists, SyncScope::WithoutLists, false},
        {"AnotherStored", "sync.example", false, false, SyncScope::WithoutLists, SyncScope::WithoutLists,
         false},
        {"SameHostOtherPort", std::string(kHost) + ":1", false, false, SyncScope::WithoutLists,
         SyncScope::WithoutLists, false},
        {"ThisOneStored", self, false, false, SyncScope::Whole, SyncScope::Whole, true},
        {"TrustedAnotherStored", "sync.example", true, false, SyncScope::WithoutToken,
         SyncScope::WithoutToken, false},
        {"TrustedNoneStored", "", true, false, SyncScope::WithoutToken, SyncScope::Whole, true},
        {"TrustedAndStored", self, true, false, SyncScope::Whole, SyncScope::Whole, true},
        {"ByHandAnotherStored", "sync.example", false, true, SyncScope::WithoutToken, SyncScope::Whole, true},
        {"ByHandThisOneStored", self, false, true, SyncScope::Whole, SyncScope::Whole, true},
    };
    serve({0, {kWholeReply}});
    for (const auto& c : cases) {
        FakeSyncSettings& settings = app.settingsStore;
        settings.storedServer = c.stored;
        // The fake store serves all the cases in turn, so what it recorded for the previous one is
        // dropped first.
        settings.syncServers.clear();
        settings.scopes.clear();
        if (c.trusted)
            addTrustedAccessPoint(kHost);

        ASSERT_TRUE(sync(c.interactive)) << c.label;

        // The first scope belongs to the document generated for the upload, the second to applying
        // the reply. For TrustedNoneStored they differ: the token is left out of the upload, but
        // the server is adopted as sync server, so the reply is applied whole.
        EXPECT_EQ(settings.scopes, (std::vector<SyncScope>{c.sent, c.kept})) << c.label;
        EXPECT_EQ(settings.syncServers,
                  c.becomesSyncServer ? std::vector<std::string>{self} : std::vector<std::string>())
            << c.label;
        // Trust is kept by host, which the cases share, so it is withdrawn here before the next
        // one runs.
        removeTrustedAccessPoint(kHost);
    }
}

} // namespace
