// test-label: unit
// Mapping drives without elevation, straight through the network-drive calls: the requests the
// calls see, the letter chosen for a letter in use, what is reported as mapped, the offer to clear
// bad single sign-on credentials, refused long text, and the cancelling at unload.
#include "base/ezo/ResourceStrings.h"
#include "base/log/Logger.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "session/support/MapDriveTestSupport.h"

#include <gtest/gtest.h>

namespace {

using drivetest::corpAlice;
using drivetest::drive;
using drivetest::MapDriveFixture;
using drivetest::UseCall;

// The answers the scripted message box gives. kYes leads to the attempt to clear the credentials,
// kNo to a log line.
constexpr int kYes = 6;
constexpr int kNo = 7;

// Makes the client before each test. The drive calls go to the fixture's scripted drives, where
// their arguments are recorded.
class MapDriveDirect : public MapDriveFixture {
protected:
    void SetUp() override { makeClient(); }
};

// The rows differ in single flag bits: the cached entry drops 0x10 from 0x98, and sign-on drops
// 0x08 as well, leaving 0x80. Sign-on also replaces the entry's own target, so \\srv\docs on P:
// becomes \\sso\home on H:. An entry without a letter falls back to W:.
TEST_F(MapDriveDirect, RequestsCarryFlagsAndCredentials) {
    SSOInfo sso = corpAlice(u"\\\\sso\\home", u"H:");
    struct Case {
        const char* name;
        MapDriveEntry entry;
        uint32_t flags;
        const char16_t* remote;
        const char16_t* local;
        const char16_t* user; // null: none given
        const char16_t* password;
    };
    const Case cases[] = {
        {"prompting", drive(u"\\\\srv\\docs", u"P:"), 0x98, u"\\\\srv\\docs", u"P:", nullptr, nullptr},
        {"cached", drive(u"\\\\srv\\docs", u"P:", true), 0x88, u"\\\\srv\\docs", u"P:", nullptr, nullptr},
        {"default letter", MapDriveEntry{u"\\\\srv\\docs"}, 0x98, u"\\\\srv\\docs", u"W:", nullptr, nullptr},
        {"sign-on", drive(u"\\\\srv\\docs", u"P:", true, &sso), 0x80, u"\\\\sso\\home", u"H:", u"CORP\\alice",
         u"s3cret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each row so that the size check below counts the calls of this row alone.
        drives.uses.clear();
        EXPECT_EQ(map({c.entry}), std::list<std::u16string>{c.local});
        ASSERT_EQ(drives.uses.size(), 1u);
        const UseCall& call = drives.uses[0];
        EXPECT_EQ(call.flags, c.flags);
        EXPECT_EQ(call.remote, c.remote);
        EXPECT_EQ(call.local, c.local);
        EXPECT_EQ(call.scope, 2u);
        EXPECT_EQ(call.type, 1u);
        EXPECT_EQ(call.displayType, 3u);
        EXPECT_EQ(call.usage, 0x13u);
        // Whether a user was given is checked apart from the text, because a null user and an
        // empty one would both read as u"" in the next check.
        EXPECT_EQ(call.userGiven, c.user != nullptr);
        EXPECT_EQ(call.user, c.user != nullptr ? c.user : u"");
        EXPECT_EQ(call.passwordGiven, c.password != nullptr);
        EXPECT_EQ(call.password, c.password != nullptr ? c.password : u"");
    }
    EXPECT_TRUE(log.has(LOG_LEVEL_DEBUG, "Mapping Drive using SSO credentials"));
    // Searches everything logged by all rows, the sign-on row included: the password must not
    // appear anywhere.
    EXPECT_EQ(log.all().find("s3cret"), std::string::npos);
}

// Both 85 and 1202 lead to a second call without a letter. The result must then name Q:, which the
// call reported, and not P:, which was asked for.
TEST_F(MapDriveDirect, ALetterInUseGivesTheLetterTheSystemChose) {
    for (const uint32_t busy : {85u, 1202u}) {
        SCOPED_TRACE(busy);
        drives.uses.clear();
        drives.script = [busy](const UseCall& call, std::u16string& access) {
            access = u"Q:";
            return call.localGiven ? busy : 0u;
        };
        EXPECT_EQ(map({drive(u"\\\\srv\\docs", u"P:")}), std::list<std::u16string>{u"Q:"});
        ASSERT_EQ(drives.uses.size(), 2u);
        EXPECT_FALSE(drives.uses[1].localGiven);
    }
    // The log doubles each backslash, and so does the C++ literal. The two in front of srv are
    // four in the log line and eight here.
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO,
                        "[Non-Elevated mode] Successfully mapped drive [Q:] to [\\\\\\\\srv\\\\docs]"));
}

// With neither a letter nor a reported name, the remote name is kept in the list, so there is
// still something to cancel the mapping by at unload. An empty letter is passed on as none given,
// unlike an entry that keeps its default W:.
TEST_F(MapDriveDirect, MappedHoldsTheRemoteNameWhenNoDeviceWasNamed) {
    drives.script = [](const UseCall&, std::u16string& access) {
        access.clear();
        return 0u;
    };
    EXPECT_EQ(map({drive(u"\\\\srv\\docs", u"")}), std::list<std::u16string>{u"\\\\srv\\docs"});
    EXPECT_FALSE(drives.uses.at(0).localGiven);
}

// The share that fails stands first, so P: in the result shows that one failure does not end the
// run. Error 67 is logged without a message box.
TEST_F(MapDriveDirect, FailuresAreLoggedAndLeftOut) {
    drives.script = [](const UseCall& call, std::u16string& access) {
        access = call.local;
        return call.remote == u"\\\\srv\\gone" ? 67u : 0u;
    };
    EXPECT_EQ(map({drive(u"\\\\srv\\gone", u"G:"), drive(u"\\\\srv\\docs", u"P:")}),
              std::list<std::u16string>{u"P:"});
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "[Non-Elevated mode] Could not map drive [\\\\\\\\srv\\\\gone], "));
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "[\\\\\\\\srv\\\\gone], 67 (67)"));
    EXPECT_EQ(app.desktopDialogs.shownCount("messagebox"), 0u);
}

// The box comes up when sign-on credentials were used and the result is 86 or 1326. The same 1326
// without sign-on, or a 5 with it, is logged as a plain failure. Answering yes still clears
// nothing when the server has no helper or there is no server, and both cases log the same line.
TEST_F(MapDriveDirect, BadSignOnCredentialsOfferToClearThem) {
    SSOInfo sso = corpAlice(u"\\\\srv\\docs", u"P:");
    ServerEntry noHelper;
    struct Case {
        const char* name;
        uint32_t result;
        bool signOn;
        int answer;
        ServerEntry* server;
        size_t boxes;
        const char* line;
    };
    const Case cases[] = {
        {"86, no", 86, true, kNo, &noHelper, 1, "User chose to not clear SSO credentials"},
        {"1326, yes, no helper", 1326, true, kYes, &noHelper, 1,
         "[Non-Elevated mode] Invalid listener or tunnel helper. Could not clear fileshare SSO credentials"},
        {"1326, yes, no server", 1326, true, kYes, nullptr, 1,
         "[Non-Elevated mode] Invalid listener or tunnel helper. Could not clear fileshare SSO credentials"},
        {"1326 without sign-on", 1326, false, kYes, &noHelper, 0, "Could not map drive"},
        {"access denied", 5, true, kYes, &noHelper, 0, "Could not map drive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A recorder for each row, since two rows expect the same line and the second must not
        // pass on the line of the first.
        RecordedLogLines lines;
        app.desktopDialogs.onMessageBox = [&c](const std::string&) { return c.answer; };
        // The count runs on through all rows, so each row is judged by how much it adds.
        const size_t before = app.desktopDialogs.shownCount("messagebox");
        drives.script = [&c](const UseCall&, std::u16string&) { return c.result; };
        EXPECT_TRUE(
            map({drive(u"\\\\srv\\docs", u"P:", false, c.signOn ? &sso : nullptr)}, c.server).empty());
        EXPECT_EQ(app.desktopDialogs.shownCount("messagebox") - before, c.boxes);
        EXPECT_TRUE(lines.all().find(c.line) != std::string::npos) << lines.all();
    }
    const auto records = app.desktopDialogs.records();
    ASSERT_FALSE(records.empty());
    // The first record is the box of the first row, whose text must be that of resource 48150.
    EXPECT_EQ(records.front().texts.at(0), FormatResourceString(48150));
    EXPECT_NE(records.front().texts.at(0).find("Do you want to clear SSO credentials now?"),
              std::string::npos);
}

TEST_F(MapDriveDirect, TextLongerThanTheRecordHoldsIsRefused) {
    const std::u16string longest(259, u'p');
    const std::u16string tooLong(260, u'p');
    SSOInfo longPassword = corpAlice(u"\\\\srv\\docs", u"P:");
    longPassword.password = tooLong;
    SSOInfo longUser = corpAlice(u"\\\\srv\\docs", u"P:");
    longUser.username = std::u16string(255, u'u'); // with "CORP\" 260 characters
    SSOInfo fitting = corpAlice(u"\\\\srv\\docs", u"P:");
    fitting.password = longest;
    struct Case {
        const char* name;
        MapDriveEntry entry;
        const char* field; // null: mapped
    };
    const Case cases[] = {
        {"share", drive(u"\\\\srv\\" + std::u16string(254, u's'), u"P:"), "share"},
        {"mount point", drive(u"\\\\srv\\docs", tooLong), "mount point"},
        {"password", drive(u"\\\\srv\\docs", u"P:", false, &longPassword), "password"},
        {"user", drive(u"\\\\srv\\docs", u"P:", false, &longUser), "user name"},
        {"259 characters", drive(u"\\\\srv\\docs", u"P:", false, &fitting), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedLogLines lines;
        drives.uses.clear();
        const std::list<std::u16string> mapped = map({c.entry});
        EXPECT_EQ(mapped.empty(), c.field != nullptr);
        // A refused text must be caught before any drive call is made, not cut to fit and sent on.
        EXPECT_EQ(drives.uses.size(), c.field != nullptr ? 0u : 1u);
        if (c.field != nullptr) {
            EXPECT_TRUE(lines.has(LOG_LEVEL_ERROR, std::string("its ") + c.field + " is longer than 259"))
                << lines.all();
        }
        // Password and mount point are both made of the letter p, so a run of five would show that
        // the text itself got into the log. This also holds for the password that is accepted.
        EXPECT_EQ(lines.all().find("ppppp"), std::string::npos);
    }
}

// The list holds both forms that mapping can leave behind, a letter and a remote name. Each is
// cancelled by exactly that text, in list order, with no flags and with force set.
TEST_F(MapDriveDirect, UnloadCancelsEachNameDirectly) {
    ProxyClientTestAccess::cancelMappedDrives(*client, {u"P:", u"\\\\srv\\docs"});
    ASSERT_EQ(drives.cancels.size(), 2u);
    EXPECT_EQ(drives.cancels[0].name, u"P:");
    EXPECT_EQ(drives.cancels[1].name, u"\\\\srv\\docs");
    for (const drivetest::CancelCall& call : drives.cancels) {
        EXPECT_EQ(call.flags, 0u);
        EXPECT_TRUE(call.force);
    }
}

} // namespace
