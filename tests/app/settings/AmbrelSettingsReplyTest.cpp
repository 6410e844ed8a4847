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

// Builds ClientSettings replies as text, passes them to UpdateSettings and checks the stores a
// reply can reach: favorites, history, trusted commands, update settings, desktop entries,
// diagnostics and the server's texts. The small builders make the pieces, and this one wraps them
// in a root with a single container. The fixture empties the shared lists around each test and
// catches the log settings in RecordingDiagnostics. The SyncScope passed along decides how much of
// a reply is taken, and likewise what GenerateSettingsXml sends.
std::string reply(const std::string& settings,
                  const std::string& root = R"(errorCode="0" isNeedUpdate="true")") {
    return "<ClientSettings " + root + R"(><attribute name="mAMFavoriteSettings" type="container">)" +
           settings + "</attribute></ClientSettings>";
}

// The value goes in unescaped, so a quote, an ampersand or a less-than sign in it would break the
// document or change its structure.
std::string scalar(const std::string& name, const std::string& value) {
    return R"(<attribute name=")" + name + R"(" value=")" + value + R"("/>)";
}

// Each entry built here asks for autostart and names the resource "conf". The time is sent in
// thousandths of what is stored: "5000" is read back as 5.
std::string item(const std::string& name, const std::string& server, const std::string& time = "0") {
    return R"(<item type="container">)" + scalar("mAccessTime", time) + scalar("mAutoStart", "TRUE") +
           scalar("mDisplayName", name) + scalar("mServer", server) + scalar("mLinkedResourceKey", "conf") +
           "</item>";
}

std::string list(const std::string& name, const std::string& items) {
    return R"(<attribute name=")" + name + R"(" type="list">)" + items + "</attribute>";
}

// Keeps the order of the entries, so comparing the names also checks how the list is sorted.
std::vector<std::string> namesOf(const std::vector<Bookmark>& entries) {
    std::vector<std::string> names;
    for (const Bookmark& entry : entries)
        names.push_back(entry.displayName);
    return names;
}

std::vector<std::string> trustedCommandList() {
    std::vector<std::string> commands;
    getTrustedCommands(commands);
    return commands;
}

// Server and conf are the same for each name, so the display name is what tells these entries
// apart in the checks.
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
    // The numbers match the keys used in the replies: "Ambrel" is 0, "Probex" 1 and "Purgex" 2.
    // The file given here is what a record keeps when a received name is refused, for example
    // %TEMP%\local2.txt for Purgex.
    bool loadComponents(DiagnosticLogMap& out) override {
        out.clear();
        for (int component = 0; component < 3; ++component) {
            out[component].client = component;
            out[component].logLevel = 1;
            out[component].logFile = "%TEMP%\\local" + std::to_string(component) + ".txt";
        }
        return true;
    }
    // Replaces what the previous call left, so a test sees the records of the last application
    // only.
    bool applyDiagnostics(const DiagnosticLogMap& records, bool show) override {
        stored = records;
        shown = show;
        return true;
    }

    DiagnosticLogMap stored;
    // Starts as true because applying a reply passes false. A value still true therefore shows
    // that applyDiagnostics was not called, which an empty map alone could not show.
    bool shown = true;
};

class AmbrelSettingsReply : public testing::Test {
protected:
    // These lists are reached through global functions and outlive the fixture, so entries from an
    // earlier test would otherwise be counted in this one.
    void SetUp() override {
        getFavorites().clear();
        getRecentHistory().clear();
        setTrustedCommands({});
    }
    // Runs while the members, the private home among them, still exist; GoogleTest destroys the
    // fixture only afterwards.
    void TearDown() override { SetUp(); }

    PrivateDesktopHome home;
    // Declared before settings, which is given its address and so must be destroyed first.
    RecordingDiagnostics diagnostics;
    AmbrelSettings settings{AmbrelSettings::Neighbours{{}, {}, &diagnostics, "/opt/ambrel", {}, {}}};
};

// Accepted and Refused are the return values true and false of UpdateSettings; Throws means an Ezo
// with the code of the case.
enum class Outcome { Accepted, Refused, Throws };

// The code is compared for Throws only and stays 0 in the other cases.
struct ReplyCase {
    const char* label;
    std::string document;
    Outcome outcome;
    uint32_t code = 0;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << c.label;
}

// Only error codes 4 and 5 have an Ezo code of their own here; 7 is refused. "none" and "-2" do
// not stop a reply, but a missing attribute does. Attribute names match in any case, as ERRORCODE
// shows, while the root's name must match exactly. With isNeedUpdate true the root needs exactly
// one container: none and two are both refused.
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
    // Gives the token a known value, so that a refused or failed reply that still wrote it would
    // show up at the end.
    ASSERT_TRUE(settings.SetLocalTrans("before"));
    if (c.outcome == Outcome::Throws) {
        try {
            // ADD_FAILURE only records the failure and the handler takes nothing but Ezo, so a
            // call that returns normally cannot pass for the expected error.
            settings.UpdateSettings(c.document, true, SyncScope::Whole);
            ADD_FAILURE() << "no Ezo";
        } catch (const Ezo& error) {
            EXPECT_EQ(error.getCode(), c.code);
        }
    } else {
        EXPECT_EQ(settings.UpdateSettings(c.document, true, SyncScope::Whole),
                  c.outcome == Outcome::Accepted);
    }
    // Being accepted is not enough for a change: replies with isNeedUpdate false are accepted too
    // and carry no token. Only TrueInCapitals ends with "T", which also shows that "TRUE" counts
    // as true.
    const bool applied = c.outcome == Outcome::Accepted && c.document.find("mTrans") != std::string::npos;
    EXPECT_EQ(settings.GetLocalTrans(), applied ? "T" : "before");
}

// The label becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyOutcomes, testing::ValuesIn(kReplies),
                         [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.label; });

TEST_F(AmbrelSettingsReply, NothingToUpdateStoresOnlyTheTimestamp) {
    ASSERT_TRUE(settings.SetSettingsUpLoadTime("old"));
    ASSERT_TRUE(settings.SetLocalTrans("keep"));
    EXPECT_TRUE(settings.UpdateSettings(
        R"(<ClientSettings errorCode="0" isNeedUpdate="false" timestamp="t1"/>)", true, SyncScope::Whole));
    EXPECT_EQ(settings.GetSettingsUpLoadTime(), "t1");
    // A missing timestamp is stored as an empty one and does not keep the earlier value: "t1"
    // becomes "".
    EXPECT_TRUE(settings.UpdateSettings(R"(<ClientSettings errorCode="0" isNeedUpdate="false"/>)", true,
                                        SyncScope::Whole));
    EXPECT_EQ(settings.GetSettingsUpLoadTime(), "");
    EXPECT_EQ(settings.GetLocalTrans(), "keep");
}

// Whatever the container leaves out is reset, not kept: lists become empty, switches go off and
// texts are cleared. The update server is the exception and stays. The test therefore fills each
// store first and then sends a reply that holds nothing but mTrans.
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
    // Written by hand, which needs no xdg-mime, and only after UpdatePrefences: that call has the
    // handler switched off and would take the file away again.
    std::filesystem::create_directories(std::filesystem::path(home.protocolEntry()).parent_path());
    std::ofstream(home.protocolEntry()) << "[Desktop Entry]\n";
    ASSERT_TRUE(settings.SetSettingsDownLoadTime("down"));

    ASSERT_TRUE(settings.UpdateSettings(reply(scalar("mTrans", "T")), true, SyncScope::Whole));
    EXPECT_TRUE(getFavorites().load().empty());
    EXPECT_TRUE(getRecentHistory().load().empty());
    std::vector<std::string> commands;
    getTrustedCommands(commands);
    EXPECT_TRUE(commands.empty());
    EXPECT_FALSE(std::filesystem::exists(home.autostartEntry()));
    EXPECT_FALSE(std::filesystem::exists(home.protocolEntry()));
    EXPECT_FALSE(UpdateSettings::IsAutoUpdateEnabled());
    // Stored with port 443 and read back without a port; a port such as 8443 stays in the text.
    EXPECT_EQ(UpdateSettings::getAutoUpdateServer(), "updates.example");
    EXPECT_EQ(settings.GetLocalTrans(), "T");
    EXPECT_EQ(settings.GetSettingsDownLoadTime(), "");
    // The map was empty from the start, so the next check is the one that proves the empty set of
    // records was really applied.
    EXPECT_TRUE(diagnostics.stored.empty());
    EXPECT_FALSE(diagnostics.shown);
}

TEST_F(AmbrelSettingsReply, ListsTakeTheLastOfTheirNameAndHistoryItsLastFifteen) {
    std::string history;
    // Sixteen entries, H0 to H15, are one more than the history keeps. H0 is dropped from the
    // front, so H1 comes first and H15 last.
    for (int i = 0; i < 16; ++i)
        history += item("H" + std::to_string(i), "ap.example");
    // Of the two mFavorites lists only the later one counts, so "First" never appears. Its two
    // entries share a name, and the second of them gets a number: "Second" and "Second1". The
    // command item without a value is left out instead of becoming an empty command.
    ASSERT_TRUE(settings.UpdateSettings(
        reply(list("mFavorites", item("First", "a")) +
              list("mFavorites", item("Second", "b") + item("Second", "c")) + list("mHistory", history) +
              list("mTrustedCommands", R"(<item value="one"/><item/><item value="two"/>)")),
        true, SyncScope::Whole));
    EXPECT_EQ(namesOf(getFavorites().load()), (std::vector<std::string>{"Second", "Second1"}));
    const std::vector<Bookmark> kept = getRecentHistory().load();
    // Has to stop the test on a mismatch, because front() and back() on an empty vector are
    // undefined.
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
                                true, SyncScope::Whole));
    const std::vector<Bookmark> favorites = getFavorites().load();
    ASSERT_EQ(favorites.size(), 2u);
    // "h:4100" is split into server and port; the entry without a port gets 443.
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
    // The faulty entry, with a colon but no port after it, stands behind a good history list and a
    // good favorite and ahead of the token. A reader that stored while it went along would already
    // have changed the history by the time it met the fault.
    const std::string document =
        reply(list("mHistory", item("Fine", "h")) +
              list("mFavorites", item("Good", "h") + item("Bad", "h:")) + scalar("mTrans", "T"));
    try {
        settings.UpdateSettings(document, true, SyncScope::Whole);
        ADD_FAILURE() << "no Ezo";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030147u);
    }
    EXPECT_EQ(namesOf(getFavorites().load()), std::vector<std::string>{"Office"});
    EXPECT_EQ(namesOf(getRecentHistory().load()), std::vector<std::string>{"Lab"});
    EXPECT_EQ(settings.GetLocalTrans(), "keep");
}

// A map holds key and value pairs; each value here is a log level, a plus sign and a file name, as
// in "3+%TEMP%\debug.txt".
std::string diagnosticsReply(const std::string& entries) {
    return reply(R"(<attribute name="mDiagnostics" type="map">)" + entries + "</attribute>");
}

TEST_F(AmbrelSettingsReply, DiagnosticsTakeTheFirstEntryOfEachKnownComponent) {
    // Two entries for Ambrel give level 3, not 4: in a map the first entry wins, while among lists
    // of one name the last does. "12+x" is malformed, so Purgex gets no record, and the unknown
    // key "Nobody" is passed over.
    const std::string entries =
        R"(<entry key="Ambrel" value="3+%TEMP%\debug.txt"/><entry key="Ambrel" value="4+%TEMP%\other.txt"/>)"
        R"(<entry key="Probex" value="2+probex.txt"/><entry key="Purgex" value="12+x"/>)"
        R"(<entry key="Nobody" value="1+x"/>)";
    ASSERT_TRUE(settings.UpdateSettings(diagnosticsReply(entries), true, SyncScope::Whole));
    ASSERT_EQ(diagnostics.stored.size(), 2u) << "the malformed entry is skipped";
    EXPECT_EQ(diagnostics.stored[0].logLevel, 3);
    EXPECT_EQ(diagnostics.stored[0].logFile, "%TEMP%\\debug.txt");
    EXPECT_EQ(diagnostics.stored[1].logLevel, 2);
    EXPECT_EQ(diagnostics.stored[1].logFile, "%TEMP%\\probex.txt") << "a plain name goes in the log folder";
}

// A server names at most a new file name in the program's log folder: never a folder, a file of the
// user's that a shell or python runs, nor a file or link someone put in the log folder.
TEST_F(AmbrelSettingsReply, AReceivedLogFileIsANewNameInTheLogFolderOnly) {
    // The folder that %TEMP% in a log file name stands for; the files planted below lie in it
    // under the names the cases use.
    const std::string temp = platform::Paths::privateTempFolder();
    const std::string bashrc = home.home + "/.bashrc";
    const std::string sitePackages = home.home + "/.local/lib/python3/site-packages";
    std::filesystem::create_directories(sitePackages);
    std::ofstream(bashrc) << "# the user's own\n";
    std::ofstream(temp + "/PurgexWindows.exe") << "a program the client runs";
    std::filesystem::create_symlink(bashrc, temp + "/linked.txt");
    // This file exists and belongs to component 0, yet the case for Purgex may name it, since it
    // is already one of the local log files. PurgexWindows.exe exists too but is no such log, and
    // is refused.
    std::ofstream(temp + "/local0.txt") << "the program's own log\n";
    const struct {
        std::string received;
        std::string stored; // "" keeps the local file
    } cases[] = {
        {"%TEMP%\\fresh.txt", "%TEMP%\\fresh.txt"},
        {"fresh.txt", "%TEMP%\\fresh.txt"},
        {"%TEMP%/fresh.txt", "%TEMP%\\fresh.txt"},
        {"%TEMP%\\local0.txt", "%TEMP%\\local0.txt"},
        {bashrc, ""},
        {sitePackages + "/zz.pth", ""},
        {home.home + "/new.log", ""},
        {"%TEMP%\\PurgexWindows.exe", ""},
        {"%TEMP%\\linked.txt", ""},
        {"%TEMP%\\sub\\x.txt", ""},
        {"%TEMP%\\..\\x.txt", ""},
        {"..", ""},
        {"%HOME%\\.bashrc", ""},
        {"line\nfeed.txt", ""},
    };
    for (const auto& c : cases) {
        // Without this a reply that applied nothing would pass on the record left by the case
        // before it.
        diagnostics.stored.clear();
        ASSERT_TRUE(settings.UpdateSettings(
            diagnosticsReply(R"(<entry key="Purgex" value="4+)" + c.received + R"("/>)"), true,
            SyncScope::Whole));
        ASSERT_EQ(diagnostics.stored.size(), 1u) << c.received;
        // The level is taken even when the file name is refused; only the name falls back to the
        // local one.
        EXPECT_EQ(diagnostics.stored[2].logLevel, 4) << c.received;
        EXPECT_EQ(diagnostics.stored[2].logFile, c.stored.empty() ? "%TEMP%\\local2.txt" : c.stored)
            << c.received;
    }
    // The link is still there with its old target, so it was neither replaced nor removed.
    EXPECT_EQ(std::filesystem::read_symlink(temp + "/linked.txt"), bashrc);
    EXPECT_FALSE(std::filesystem::exists(sitePackages + "/zz.pth"));
}

TEST_F(AmbrelSettingsReply, TheServersTokenIsMaskedInTheLog) {
    RecordedLogLines log;
    ASSERT_TRUE(settings.UpdateSettings(reply(scalar("mTrans", "secret-token")), true, SyncScope::Whole));
    // Shows that the settings were logged at all; without it the search for the token would also
    // pass on an empty log.
    EXPECT_TRUE(log.has(5, "from server settings:"));
    EXPECT_EQ(log.all().find("secret-token"), std::string::npos);
    // The masking concerns the log only: the stored token is the full text.
    EXPECT_EQ(settings.GetLocalTrans(), "secret-token");
}

// "host:70000" is no port: read as the favorites form reads it, the entry is incomplete.
TEST_F(AmbrelSettingsReply, AFavoritePortBeyondTheRangeMakesTheEntryIncomplete) {
    getFavorites().replaceAll({bookmark("Mine")});
    // Each number would turn into a possible port if it were cut to fewer bits. In 16 bits 70000
    // becomes 4464 and 65536 becomes 0; in 32 bits 4294971632 becomes 4336. The range therefore
    // has to be checked on the full number.
    for (const char* server : {"h:70000", "h:65536", "h:4294971632"}) {
        try {
            settings.UpdateSettings(reply(list("mFavorites", item("Wrapped", server))), true,
                                    SyncScope::Whole);
            ADD_FAILURE() << server << " was taken";
        } catch (const Ezo& error) {
            EXPECT_EQ(error.getCode(), 5030147u) << server;
        }
        EXPECT_EQ(namesOf(getFavorites().load()), std::vector<std::string>{"Mine"}) << server;
    }
}

// A reply from an Access Point that is not the user's sync server changes nothing that lasts: not
// his lists and start at login, nor the update server (the next start would ask it for a program),
// automatic update, the qrtp:// handler, the log settings or the sync server's bookkeeping.
TEST_F(AmbrelSettingsReply, WithoutListsNothingIsTaken) {
    settings.SetLocalTrans("Ours");
    settings.SetSettingsUpLoadTime("11");
    getFavorites().replaceAll({bookmark("Mine")});
    getRecentHistory().replaceAll({bookmark("Visited")});
    setTrustedCommands({"/usr/bin/mine"});
    ASSERT_TRUE(UpdateSettings::setAutoUpdateServer("updates.example", 443));
    UpdateSettings::SetAutoUpdateEnabled(true);
    const std::string document = reply(
        list("mFavorites", item("Autostarting", "evil.example")) +
        list("mHistory", item("Theirs", "evil.example")) +
        R"(<attribute name="mTrustedCommands" type="list"><item value="/bin/sh -c theirs"/></attribute>)" +
        scalar("mLaunchAMStartup", "true") + scalar("mUpdateServers", "evil.example") +
        scalar("mRegisterProtocol", "true") + scalar("mTrans", "T") +
        R"(<attribute name="mDiagnostics" type="map"><entry key="Ambrel" value="5+theirs.txt"/></attribute>)");
    // Used after both kinds of reply, with and without a container; the trace names which of them
    // failed.
    const auto expectNothingTaken = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(namesOf(getFavorites().load()), std::vector<std::string>{"Mine"});
        EXPECT_EQ(namesOf(getRecentHistory().load()), std::vector<std::string>{"Visited"});
        EXPECT_EQ(trustedCommandList(), std::vector<std::string>{"/usr/bin/mine"});
        EXPECT_FALSE(std::filesystem::exists(home.autostartEntry()));
        EXPECT_EQ(UpdateSettings::getAutoUpdateServer(), "updates.example");
        // The document says nothing about automatic update, and a setting left out is switched off
        // when a reply is applied. The switch still being on shows that this rule was not run
        // either.
        EXPECT_TRUE(UpdateSettings::IsAutoUpdateEnabled()) << "left out, the switch would be off";
        EXPECT_FALSE(std::filesystem::exists(home.protocolEntry()));
        EXPECT_TRUE(diagnostics.stored.empty());
        EXPECT_TRUE(diagnostics.shown) << "the log settings were not applied";
        EXPECT_EQ(settings.GetLocalTrans(), "Ours");
        EXPECT_EQ(settings.GetSettingsUpLoadTime(), "11");
    };

    // Taking nothing is no error: the call returns true just as for a reply that is applied.
    ASSERT_TRUE(settings.UpdateSettings(document, true, SyncScope::WithoutLists));
    expectNothingTaken("settings");
    ASSERT_TRUE(
        settings.UpdateSettings(R"(<ClientSettings errorCode="0" isNeedUpdate="false" timestamp="99"/>)",
                                true, SyncScope::WithoutLists));
    expectNothingTaken("nothing to update");

    // The same document in the whole scope does change the stores, so the checks above held
    // because of the scope and not because the document was unreadable.
    ASSERT_TRUE(settings.UpdateSettings(document, true, SyncScope::Whole));
    EXPECT_EQ(settings.GetLocalTrans(), "T");
    EXPECT_EQ(namesOf(getFavorites().load()), std::vector<std::string>{"Autostarting"});
    EXPECT_EQ(trustedCommandList(), std::vector<std::string>{"/bin/sh -c theirs"});
    EXPECT_TRUE(std::filesystem::exists(home.autostartEntry()));
    EXPECT_EQ(UpdateSettings::getAutoUpdateServer(), "evil.example");
    // Off because the document leaves it out.
    EXPECT_FALSE(UpdateSettings::IsAutoUpdateEnabled());
    ASSERT_EQ(diagnostics.stored.size(), 1u);
    EXPECT_EQ(diagnostics.stored[0].logLevel, 5);
}

// The lists go to a server the user chose, the sync server's token and time stamps only to it.
TEST_F(AmbrelSettingsReply, EachScopeSendsItsPart) {
    getFavorites().replaceAll({bookmark("Mine")});
    getRecentHistory().replaceAll({bookmark("Visited")});
    setTrustedCommands({"/usr/bin/mine"});
    settings.SetLocalTrans("token-of-the-sync-server");
    settings.SetSettingsUpLoadTime("7654321");
    settings.SetSettingsDownLoadTime("1234567");
    // The scopes widen step by step: WithoutLists sends neither part, WithoutToken adds the lists,
    // and Whole adds the token and both time stamps.
    const struct {
        SyncScope scope;
        bool lists;
        bool bookkeeping;
    } cases[] = {
        {SyncScope::WithoutLists, false, false},
        {SyncScope::WithoutToken, true, false},
        {SyncScope::Whole, true, true},
    };
    for (const auto& c : cases) {
        std::string document;
        ASSERT_TRUE(settings.GenerateSettingsXml(document, c.scope));
        // Each text is searched for in the whole document, so it must not occur there for another
        // reason; the long token and the seven-digit times make that unlikely.
        for (const char* local : {"Mine", "Visited", "/usr/bin/mine"})
            EXPECT_EQ(document.find(local) != std::string::npos, c.lists) << local;
        for (const char* local : {"token-of-the-sync-server", "7654321", "1234567"})
            EXPECT_EQ(document.find(local) != std::string::npos, c.bookkeeping) << local;
    }
}

// A trusted Access Point that is not the sync server: its settings are taken, but its token and
// time stamps would replace the sync server's own.
TEST_F(AmbrelSettingsReply, WithoutTokenTakesTheSettingsButKeepsTheSyncServersTexts) {
    settings.SetLocalTrans("Ours");
    settings.SetSettingsUpLoadTime("11");
    settings.SetSettingsDownLoadTime("12");
    getFavorites().replaceAll({bookmark("Mine")});
    // A reply with nothing to update normally stores its timestamp, or an empty one. In this scope
    // "99" is dropped and "11" stays.
    ASSERT_TRUE(
        settings.UpdateSettings(R"(<ClientSettings errorCode="0" isNeedUpdate="false" timestamp="99"/>)",
                                true, SyncScope::WithoutToken));
    EXPECT_EQ(settings.GetSettingsUpLoadTime(), "11");

    // The reply names a download time but no upload time. Neither the sent "98" nor the clearing
    // of left-out texts reaches the stored values, while the favorites are replaced as usual.
    ASSERT_TRUE(
        settings.UpdateSettings(reply(list("mFavorites", item("Theirs", "ap.example")) +
                                      scalar("mTrans", "T") + scalar("mDownLoadClientSettingsTime", "98")),
                                true, SyncScope::WithoutToken));
    EXPECT_EQ(namesOf(getFavorites().load()), std::vector<std::string>{"Theirs"});
    EXPECT_EQ(settings.GetLocalTrans(), "Ours");
    EXPECT_EQ(settings.GetSettingsUpLoadTime(), "11");
    EXPECT_EQ(settings.GetSettingsDownLoadTime(), "12");
}

// A raw line feed in a setting's name reaches the log as an escape, so the reply cannot start a
// line of its own there.
TEST_F(AmbrelSettingsReply, ALineFeedInTheReplyForgesNoLogLine) {
    RecordedLogLines log;
    ASSERT_TRUE(settings.UpdateSettings(
        reply("<attribute name=\"x\n2026-01-01T00:00:00Z ERROR: forged\" value=\"v\"/>"), true,
        SyncScope::Whole));
    // The doubled backslash is a backslash and an n in the log, so the name stays on the line that
    // reports it.
    EXPECT_TRUE(log.has(2, "Ambrel:x\\n2026-01-01T00:00:00Z ERROR: forged")) << log.all();
    // Looks for the same text behind a real line feed, which is how a line of its own would begin.
    EXPECT_EQ(log.all().find("\n2026-01-01T00:00:00Z ERROR: forged"), std::string::npos) << log.all();
}

} // namespace
