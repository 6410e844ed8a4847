// test-label: net
// What a successful load leaves in the recent history, and the automatic settings
// synchronisation after it, against the in-process test Access Point.
#include "base/ezo/ResourceStrings.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "fixtures/log/RecordedLogLines.h"
#include "platform/system/Clock.h"
#include "session/stores/RecentHistoryHandler.h"
#include "session/support/ProxyClientLoadTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using loadtest::kHost;
using loadtest::LoadToTestAp;

Bookmark entry(const std::string& name, const std::string& server, uint16_t port, const std::string& conf,
               bool autostart, int64_t accesstime) {
    Bookmark bookmark;
    bookmark.displayName = name;
    bookmark.server = server;
    bookmark.port = port;
    bookmark.conf = conf;
    bookmark.autostart = autostart;
    bookmark.accesstime = accesstime;
    return bookmark;
}

std::vector<std::string> names(const std::vector<Bookmark>& entries) {
    std::vector<std::string> list;
    for (const Bookmark& bookmark : entries)
        list.push_back(bookmark.displayName);
    return list;
}

class History : public LoadToTestAp {
protected:
    // The load's entry with its access time checked against the clock around the load.
    Bookmark loadAndFindEntry(const std::string& configuration, const std::string& displayName) {
        const int64_t before = platform::Clock::current().wallSeconds();
        EXPECT_NE(load(configuration), 0u);
        const int64_t after = platform::Clock::current().wallSeconds();
        const std::optional<Bookmark> found = getRecentHistory().find(displayName);
        EXPECT_TRUE(found.has_value());
        if (!found)
            return Bookmark();
        EXPECT_GE(found->accesstime, before);
        EXPECT_LE(found->accesstime, after);
        return *found;
    }
    // The load of "corp" from the test Access Point; the start-up mark as expected.
    void expectEntryOfCorp(const Bookmark& found, bool autostart) {
        EXPECT_EQ(found.server, kHost);
        EXPECT_EQ(found.port, port);
        EXPECT_EQ(found.conf, "corp");
        EXPECT_EQ(found.autostart, autostart);
    }
};

TEST_F(History, NewConfigurationIsAppended) {
    getRecentHistory().add(entry("Earlier", "other.example", 443, "x", false, 1));
    expectEntryOfCorp(loadAndFindEntry("corp", "Corp Office"), false);
    EXPECT_EQ(names(getRecentHistory().load()), (std::vector<std::string>{"Earlier", "Corp Office"}));
}

TEST_F(History, KnownEntryMovesToTheEndAndKeepsItsStartUpMark) {
    getRecentHistory().add(entry("Corp Office", "old.example", 4433, "old", true, 1));
    getRecentHistory().add(entry("Later", "other.example", 443, "x", false, 2));
    expectEntryOfCorp(loadAndFindEntry("corp", "Corp Office"), true);
    EXPECT_EQ(names(getRecentHistory().load()), (std::vector<std::string>{"Later", "Corp Office"}));
}

TEST_F(History, EntryThatCannotBeRecordedDoesNotFailTheLoad) {
    RecordedLogLines log;
    writeDocument("nameless", loadtest::staticDocument("", 38103));
    uint32_t handle = 0;
    EXPECT_EQ(loadError("nameless", &handle), std::nullopt);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(ProxyClientTestAccess::configurations(*client).size(), 1u);
    EXPECT_TRUE(getRecentHistory().load().empty());
    EXPECT_TRUE(log.has(2, "was not recorded in the history"));
}

TEST_F(History, DisplayNameIsTheLoadedConfigurationsOwn) {
    // A configuration of the same name from another Access Point, loaded first.
    CountedPtr<ConfigCache> other(new ConfigCache);
    other->name = "corp";
    other->displayName = "Other Access Point's Corp";
    other->host = "other.example";
    other->port = 443;
    ProxyClientTestAccess::addConfiguration(*client, other);
    loadAndFindEntry("corp", "Corp Office");
    EXPECT_FALSE(getRecentHistory().contains("Other Access Point's Corp"));
}

// ---- automatic settings synchronisation

struct SyncCase {
    const char* name;
    bool enabled;
    bool generates;     // the settings document can be made
    uint8_t syncStatus; // what the Access Point acknowledges (1: it wants a login)
    bool uploaded;      // the Access Point got the upload
    bool fails;
    std::string failure() const; // what the level-2 log line names
    unsigned failureText;        // the message's string number, when it names no error
};

std::string SyncCase::failure() const {
    // The automatic sync may not ask for a login: Ezo 5043001.
    return failureText != 0 ? FormatResourceString(failureText) : "5043001";
}

void PrintTo(const SyncCase& c, std::ostream* out) {
    *out << c.name;
}

class SyncAfterLoad : public History, public testing::WithParamInterface<SyncCase> {};

TEST_P(SyncAfterLoad, RunsWhenEnabledAndNeverFailsTheLoad) {
    const SyncCase& c = GetParam();
    RecordedLogLines log;
    app.settingsStore.autoSync = c.enabled;
    app.settingsStore.generateResult = c.generates;
    script->setSyncStatus(c.syncStatus);
    script->setSyncReply(std::vector<uint8_t>{'<', 's', '/', '>'});
    uint32_t handle = 0;
    EXPECT_EQ(loadError("corp", &handle), std::nullopt);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(script->log().uploads().size(), c.uploaded ? 1u : 0u) << "one synchronisation per load";
    EXPECT_EQ(log.has(2, "Sync the settings failed, "), c.fails);
    if (c.fails) {
        EXPECT_TRUE(log.has(2, "Sync the settings failed, " + c.failure())) << log.all();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncAfterLoad,
                         testing::Values(SyncCase{"Off", false, true, 0, false, false, 0},
                                         SyncCase{"Done", true, true, 0, true, false, 0},
                                         SyncCase{"FailedWithText", true, false, 0, false, true, 48164},
                                         SyncCase{"FailedWithError", true, true, 1, true, true, 0}),
                         [](const testing::TestParamInfo<SyncCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
