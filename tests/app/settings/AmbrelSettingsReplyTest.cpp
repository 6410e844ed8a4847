// test-label: unit
// A sync server's ClientSettings reply read and applied: the outcomes of the root's attributes, the
// completeness rule, list and map rules, and received entries checked before anything changes.
#include "app/favorites/Favorites.h"
#include "app/settings/AmbrelSettings.h"
#include "app/settings/DiagnosticsStore.h"
#include "app/settings/PrivateDesktopHome.h"
#include "base/ezo/Ezo.h"
#include "fixtures/log/RecordedLogLines.h"
#include "platform/files/Paths.h"
#include "session/stores/BookmarkHandler.h"
#include "session/stores/RecentHistoryHandler.h"
#include "session/stores/TrustedCommands.h"
#include "sysint/update/UpdateSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string reply(const std::string& settings,
                  const std::string& root = R"(errorCode="0" isNeedUpdate="true")") {
    return "<ClientSettings " + root + R"(><attribute name="mAMFavoriteSettings" type="container">)" +
           settings + "</attribute></ClientSettings>";
}

std::string scalar(const std::string& name, const std::string& value) {
    return R"(<attribute name=")" + name + R"(" value=")" + value + R"("/>)";
}

std::string item(const std::string& name, const std::string& server, const std::string& time = "0") {
    return R"(<item type="container">)" + scalar("mAccessTime", time) + scalar("mAutoStart", "TRUE") +
           scalar("mDisplayName", name) + scalar("mServer", server) + scalar("mLinkedResourceKey", "conf") +
           "</item>";
}

std::string list(const std::string& name, const std::string& items) {
    return R"(<attribute name=")" + name + R"(" type="list">)" + items + "</attribute>";
}

std::vector<std::string> namesOf(const std::vector<Bookmark>& entries) {
    std::vector<std::string> names;
    for (const Bookmark& entry : entries)
        names.push_back(entry.displayName);
    return names;
}

Bookmark bookmark(const std::string& name) {
    Bookmark entry;
    entry.displayName = name;
    entry.server = "ap.example";
    entry.conf = "conf";
    return entry;
}

// The diagnostics page without a window: one local record per component, and what was stored.
class RecordingDiagnostics : public DiagnosticsStore {
public:
    bool loadComponents(DiagnosticLogMap& out) override {
        out.clear();
        for (int component = 0; component < 3; ++component) {
            out[component].client = component;
            out[component].logLevel = 1;
            out[component].logFile = "%TEMP%\\local" + std::to_string(component) + ".txt";
        }
        return true;
    }
    bool applyDiagnostics(const DiagnosticLogMap& records, bool show) override {
        stored = records;
        shown = show;
        return true;
    }

    DiagnosticLogMap stored;
    bool shown = true;
};

class AmbrelSettingsReply : public testing::Test {
protected:
    void SetUp() override {
        getFavorites().clear();
        getRecentHistory().clear();
        setTrustedCommands({});
    }
    void TearDown() override { SetUp(); }

    PrivateDesktopHome home;
    RecordingDiagnostics diagnostics;
    AmbrelSettings settings{AmbrelSettings::Neighbours{{}, {}, &diagnostics, "/opt/ambrel", {}, {}}};
};

enum class Outcome { Accepted, Refused, Throws };

struct ReplyCase {
    const char* label;
    std::string document;
    Outcome outcome;
    uint32_t code = 0;
};

void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << c.label;
}

const ReplyCase kReplies[] = {
    {"ErrorCode4", R"(<ClientSettings errorCode="4" isNeedUpdate="false"/>)", Outcome::Throws, 5043003},
    {"ErrorCode5", R"(<ClientSettings errorCode="5" isNeedUpdate="false"/>)", Outcome::Throws, 5043002},
    {"OtherErrorCode", R"(<ClientSettings errorCode="7" isNeedUpdate="false"/>)", Outcome::Refused},
    {"NoErrorCode", R"(<ClientSettings isNeedUpdate="false"/>)", Outcome::Refused},
    {"NoIsNeedUpdate", R"(<ClientSettings errorCode="0"/>)", Outcome::Refused},
    {"ErrorCodeNotANumber", R"(<ClientSettings errorCode="none" isNeedUpdate="false"/>)", Outcome::Accepted},
    {"NegativeErrorCode", R"(<ClientSettings ERRORCODE="-2" isneedupdate="false"/>)", Outcome::Accepted},
    {"NotXml", "settings", Outcome::Throws, 5030128},
    {"Empty", "", Outcome::Throws, 5030128},
    {"OtherRoot", R"(<Settings errorCode="0" isNeedUpdate="false"/>)", Outcome::Throws, 5030117},
    {"RootInOtherCase", R"(<clientsettings errorCode="0" isNeedUpdate="false"/>)", Outcome::Throws, 5030117},
    {"NoContainer", R"(<ClientSettings errorCode="0" isNeedUpdate="true"/>)", Outcome::Refused},
    {"TwoContainers",
     R"(<ClientSettings errorCode="0" isNeedUpdate="true"><attribute name="a"/><attribute name="b"/></ClientSettings>)",
     Outcome::Refused},
    {"TrueInCapitals", reply(scalar("mTrans", "T"), R"(errorCode="0" isNeedUpdate="TRUE")"),
     Outcome::Accepted},
};

class ReplyOutcomes : public AmbrelSettingsReply, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyOutcomes, AreAsTheServerSaid) {
    const ReplyCase& c = GetParam();
    ASSERT_TRUE(settings.SetLocalTrans("before"));
    if (c.outcome == Outcome::Throws) {
        try {
            settings.UpdateSettings(c.document, true);
            ADD_FAILURE() << "no Ezo";
        } catch (const Ezo& error) {
            EXPECT_EQ(error.getCode(), c.code);
        }
    } else {
        EXPECT_EQ(settings.UpdateSettings(c.document, true), c.outcome == Outcome::Accepted);
    }
    const bool applied = c.outcome == Outcome::Accepted && c.document.find("mTrans") != std::string::npos;
    EXPECT_EQ(settings.GetLocalTrans(), applied ? "T" : "before");
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyOutcomes, testing::ValuesIn(kReplies),
                         [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.label; });

TEST_F(AmbrelSettingsReply, NothingToUpdateStoresOnlyTheTimestamp) {
    ASSERT_TRUE(settings.SetSettingsUpLoadTime("old"));
    ASSERT_TRUE(settings.SetLocalTrans("keep"));
    EXPECT_TRUE(settings.UpdateSettings(
        R"(<ClientSettings errorCode="0" isNeedUpdate="false" timestamp="t1"/>)", true));
    EXPECT_EQ(settings.GetSettingsUpLoadTime(), "t1");
    EXPECT_TRUE(settings.UpdateSettings(R"(<ClientSettings errorCode="0" isNeedUpdate="false"/>)", true));
    EXPECT_EQ(settings.GetSettingsUpLoadTime(), "");
    EXPECT_EQ(settings.GetLocalTrans(), "keep");
}

TEST_F(AmbrelSettingsReply, AContainerWithOnlyTheTokenIsTheWholeState) {
    getFavorites().replaceAll({bookmark("Office")});
    getRecentHistory().replaceAll({bookmark("Lab")});
    setTrustedCommands({"backup.exe"});
    UpdateSettings::SetAutoUpdateEnabled(true);
    ASSERT_TRUE(UpdateSettings::setAutoUpdateServer("updates.example", 443));
    GeneralSettings general;
    general.launchAtStartup = true;
    settings.UpdatePrefences(general, {"backup.exe"}, {});
    ASSERT_TRUE(std::filesystem::exists(home.autostartEntry()));
    std::filesystem::create_directories(std::filesystem::path(home.protocolEntry()).parent_path());
    std::ofstream(home.protocolEntry()) << "[Desktop Entry]\n";
    ASSERT_TRUE(settings.SetSettingsDownLoadTime("down"));

    ASSERT_TRUE(settings.UpdateSettings(reply(scalar("mTrans", "T")), true));
    EXPECT_TRUE(getFavorites().load().empty());
    EXPECT_TRUE(getRecentHistory().load().empty());
    std::vector<std::string> commands;
    getTrustedCommands(commands);
    EXPECT_TRUE(commands.empty());
    EXPECT_FALSE(std::filesystem::exists(home.autostartEntry()));
    EXPECT_FALSE(std::filesystem::exists(home.protocolEntry()));
    EXPECT_FALSE(UpdateSettings::IsAutoUpdateEnabled());
    EXPECT_EQ(UpdateSettings::getAutoUpdateServer(), "updates.example");
    EXPECT_EQ(settings.GetLocalTrans(), "T");
    EXPECT_EQ(settings.GetSettingsDownLoadTime(), "");
    EXPECT_TRUE(diagnostics.stored.empty());
    EXPECT_FALSE(diagnostics.shown);
}

TEST_F(AmbrelSettingsReply, ListsTakeTheLastOfTheirNameAndHistoryItsLastFifteen) {
    std::string history;
    for (int i = 0; i < 16; ++i)
        history += item("H" + std::to_string(i), "ap.example");
    ASSERT_TRUE(settings.UpdateSettings(
        reply(list("mFavorites", item("First", "a")) +
              list("mFavorites", item("Second", "b") + item("Second", "c")) + list("mHistory", history) +
              list("mTrustedCommands", R"(<item value="one"/><item/><item value="two"/>)")),
        true));
    EXPECT_EQ(namesOf(getFavorites().load()), (std::vector<std::string>{"Second", "Second1"}));
    const std::vector<Bookmark> kept = getRecentHistory().load();
    ASSERT_EQ(kept.size(), 15u);
    EXPECT_EQ(kept.front().displayName, "H1");
    EXPECT_EQ(kept.back().displayName, "H15");
    std::vector<std::string> commands;
    getTrustedCommands(commands);
    EXPECT_EQ(commands, (std::vector<std::string>{"one", "two"}));
}

TEST_F(AmbrelSettingsReply, ItemMembersAreReadAsSent) {
    ASSERT_TRUE(
        settings.UpdateSettings(reply(list("mFavorites", item("Port", "h:4100") + item("NoPort", "h")) +
                                      list("mHistory", item("Recent", "h", "5000"))),
                                true));
    const std::vector<Bookmark> favorites = getFavorites().load();
    ASSERT_EQ(favorites.size(), 2u);
    EXPECT_EQ(favorites[0].server, "h");
    EXPECT_EQ(favorites[0].port, 4100);
    EXPECT_TRUE(favorites[0].autostart);
    EXPECT_EQ(favorites[1].port, 443);
    ASSERT_EQ(getRecentHistory().load().size(), 1u);
    EXPECT_EQ(getRecentHistory().load()[0].accesstime, 5);
}

TEST_F(AmbrelSettingsReply, AnIncompleteEntryChangesNothing) {
    getFavorites().replaceAll({bookmark("Office")});
    getRecentHistory().replaceAll({bookmark("Lab")});
    ASSERT_TRUE(settings.SetLocalTrans("keep"));
    const std::string document =
        reply(list("mHistory", item("Fine", "h")) +
              list("mFavorites", item("Good", "h") + item("Bad", "h:")) + scalar("mTrans", "T"));
    try {
        settings.UpdateSettings(document, true);
        ADD_FAILURE() << "no Ezo";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030147u);
    }
    EXPECT_EQ(namesOf(getFavorites().load()), std::vector<std::string>{"Office"});
    EXPECT_EQ(namesOf(getRecentHistory().load()), std::vector<std::string>{"Lab"});
    EXPECT_EQ(settings.GetLocalTrans(), "keep");
}

TEST_F(AmbrelSettingsReply, DiagnosticsTakeTheFirstEntryAndOnlySafeLogFiles) {
    std::filesystem::create_directories(home.home + "/logs");
    std::filesystem::create_symlink("/etc", home.home + "/link");
    const std::string entries =
        R"(<entry key="Ambrel" value="3+%TEMP%\debug.txt"/><entry key="Ambrel" value="4+%TEMP%\other.txt"/>)"
        R"(<entry key="Probex" value="2+/etc/cron.d/job"/>)"
        R"(<entry key="Purgex" value="12+x"/><entry key="Purgex" value="5+)" +
        home.home + R"(/link/passwd"/><entry key="Nobody" value="1+x"/>)";
    ASSERT_TRUE(settings.UpdateSettings(
        reply(R"(<attribute name="mDiagnostics" type="map">)" + entries + "</attribute>"), true));
    ASSERT_EQ(diagnostics.stored.size(), 3u);
    EXPECT_EQ(diagnostics.stored[0].logLevel, 3);
    EXPECT_EQ(diagnostics.stored[0].logFile, "%TEMP%\\debug.txt");
    EXPECT_EQ(diagnostics.stored[1].logLevel, 2);
    EXPECT_EQ(diagnostics.stored[1].logFile, "%TEMP%\\local1.txt") << "outside home and temp";
    EXPECT_EQ(diagnostics.stored[2].logLevel, 5) << "the malformed entry is skipped";
    EXPECT_EQ(diagnostics.stored[2].logFile, "%TEMP%\\local2.txt") << "a link on the way";

    const std::string inHome = "4+" + home.home + "/logs/new/ambrel.log";
    ASSERT_TRUE(settings.UpdateSettings(
        reply(R"(<attribute name="mDiagnostics" type="map"><entry key="Ambrel" value=")" + inHome +
              R"("/></attribute>)"),
        true));
    EXPECT_EQ(diagnostics.stored[0].logFile, home.home + "/logs/new/ambrel.log");
    for (const char* refused : {"/logs/../../x", "", "/logs"}) {
        const std::string value = "4+" + home.home + refused;
        ASSERT_TRUE(settings.UpdateSettings(
            reply(R"(<attribute name="mDiagnostics" type="map"><entry key="Ambrel" value=")" + value +
                  R"("/></attribute>)"),
            true));
        EXPECT_EQ(diagnostics.stored[0].logFile, "%TEMP%\\local0.txt") << refused;
    }
}

TEST_F(AmbrelSettingsReply, TheServersTokenIsMaskedInTheLog) {
    RecordedLogLines log;
    ASSERT_TRUE(settings.UpdateSettings(reply(scalar("mTrans", "secret-token")), true));
    EXPECT_TRUE(log.has(5, "from server settings:"));
    EXPECT_EQ(log.all().find("secret-token"), std::string::npos);
    EXPECT_EQ(settings.GetLocalTrans(), "secret-token");
}

} // namespace
