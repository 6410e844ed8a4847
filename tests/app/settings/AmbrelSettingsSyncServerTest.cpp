// test-label: unit
// The sync server as stored from a synchronisation's host and port.
#include "app/api/AmbrelRegistry.h"
#include "app/api/SyncSettings.h"
#include "app/settings/AmbrelSettings.h"
#include "base/log/Logger.h"
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/process/UserHiveValue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Checks how a host and a port become the one server text in the user's key, and when a new server
// discards the sync token. The table test stores a pair, then compares both the raw registry bytes
// and the getter's answer with the expected text. The other tests cover texts too long to read
// back, the call made through the SyncSettings interface, and the fate of the token and both time
// stamps when the server changes.
struct ServerCase {
    const char* label;
    std::string host;
    int port;
    std::string stored;
};

void PrintTo(const ServerCase& value, std::ostream* out) {
    *out << value.label;
}

// The port is reduced modulo 65536 before it is compared with the default 443: 65536 + 443 becomes
// 443 and is left out, 65536 becomes 0 and is written, -1 becomes 65535. The longest text accepted
// is 254 characters, which is also 249 of host plus the five of ":4100".
const ServerCase kServerCases[] = {
    {"DefaultPortLeavesTheHostAlone", "ap.example.com", 443, "ap.example.com"},
    {"OtherPortIsAppended", "ap.example.com", 4100, "ap.example.com:4100"},
    {"PortAboveSignedShortRange", "ap.example.com", 40000, "ap.example.com:40000"},
    {"HighestPort", "ap.example.com", 65535, "ap.example.com:65535"},
    {"PortTakenModulo65536", "ap.example.com", 65536 + 4100, "ap.example.com:4100"},
    {"WrappedDefaultPort", "ap.example.com", 65536 + 443, "ap.example.com"},
    {"WrappedToZero", "ap.example.com", 65536, "ap.example.com:0"},
    {"NegativePortWraps", "ap.example.com", -1, "ap.example.com:65535"},
    {"LongestHostAlone", std::string(254, 'h'), 443, std::string(254, 'h')},
    {"LongestHostWithPort", std::string(249, 'h'), 4100, std::string(249, 'h') + ":4100"},
};

class SyncServerStore : public testing::TestWithParam<ServerCase> {};

TEST_P(SyncServerStore, StoresTheHostAndAnyPortButTheDefault) {
    AmbrelSettings settings;
    settings.SetSyncServer(GetParam().host.c_str(), GetParam().port);
    std::uint32_t type = platform::REG_NONE;
    const std::vector<std::uint8_t> data =
        readUserHiveValue(AmbrelRegistry::kKey, AmbrelRegistry::kSyncServer, &type);
    EXPECT_EQ(type, platform::REG_SZ);
    // The terminating NUL is part of the stored data, so "ap.example.com" takes 15 bytes.
    EXPECT_EQ(std::string(data.begin(), data.end()), GetParam().stored + '\0');
    EXPECT_EQ(settings.GetSyncServer(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Ports, SyncServerStore, testing::ValuesIn(kServerCases),
                         [](const testing::TestParamInfo<ServerCase>& info) { return info.param.label; });

TEST(AmbrelSettingsSyncServer, RefusesAServerItCouldNotReadBack) {
    AmbrelSettings settings;
    // A valid server goes in first, so that a refused call can be seen to leave the old value in
    // place rather than clear it.
    settings.SetSyncServer("before.example.com", 443);
    RecordedLogLines log;
    // Both calls come to 255 characters, one over the limit: 250 + 5 for ":4100", then 255 for a
    // host whose default port adds nothing.
    settings.SetSyncServer(std::string(250, 'h').c_str(), 4100);
    settings.SetSyncServer(std::string(255, 'h').c_str(), 443);
    EXPECT_EQ(settings.GetSyncServer(), "before.example.com");
    EXPECT_TRUE(log.has(LOG_LEVEL_WARNING, "Could not set the sync Server key")) << log.all();
}

TEST(AmbrelSettingsSyncServer, TheSessionControllersCallStoresTheSameText) {
    AmbrelSettings store;
    // Goes through the interface with a std::string host, while the result is read from the
    // concrete object, so both routes must end in the same stored text.
    SyncSettings& settings = store;
    settings.SetSyncServer(std::string("ap.example.com"), 8443);
    EXPECT_EQ(store.GetSyncServer(), "ap.example.com:8443");
    settings.SetSyncServer(std::string("ap.example.com"), 443);
    EXPECT_EQ(store.GetSyncServer(), "ap.example.com");
}

// The token and time stamps belong to the server that issued them: choosing another sync server
// drops them, naming the same one again (another case, its default port written out) keeps them.
TEST(AmbrelSettingsSyncServer, AnotherServerDropsTheTokenOfTheOneItReplaces) {
    // A port may also stand inside the host text. With 443 as the argument, "sync.home.test:443"
    // is still the same server, but "sync.home.test:4100" is another one and loses the token.
    const struct {
        const char* host;
        int port;
        bool kept;
    } cases[] = {
        {"SYNC.home.test", 443, true},  {"sync.home.test:443", 443, true},   {"sync.home.test", 4100, false},
        {"ap.example.com", 443, false}, {"sync.home.test:4100", 443, false},
    };
    for (const auto& c : cases) {
        AmbrelSettings settings;
        // The server has to be set before the token and times: it may differ from what the
        // previous round left, and that change would drop anything stored earlier.
        settings.SetSyncServer("sync.home.test", 443);
        ASSERT_TRUE(settings.SetLocalTrans("token-of-sync.home.test"));
        ASSERT_TRUE(settings.SetSettingsUpLoadTime("up"));
        ASSERT_TRUE(settings.SetSettingsDownLoadTime("down"));

        settings.SetSyncServer(c.host, c.port);

        EXPECT_EQ(settings.GetLocalTrans(), c.kept ? "token-of-sync.home.test" : "")
            << c.host << " " << c.port;
        EXPECT_EQ(settings.GetSettingsUpLoadTime(), c.kept ? "up" : "") << c.host;
        EXPECT_EQ(settings.GetSettingsDownLoadTime(), c.kept ? "down" : "") << c.host;
    }
}

} // namespace
