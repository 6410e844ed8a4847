// test-label: unit
// The file-share sign-on prompt while a MapDrive is read: matching, the field list, the answers
// stored into the records, cancel, and records that need no prompt.
#include "session/support/FileShareSignOnTestSupport.h"

#include "base/log/Logger.h"
#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "fixtures/log/RecordedLogLines.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "session/hub/ProxyClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using signontest::record;
using signontest::shareDrive;

// Checks the file-share sign-on up to the point where answers would be sent, using a helper tunnel
// that has no connection. The faked dialog copies the offered fields into shown, fills in fixed
// answers and returns the result chosen by the test. signOnFileShare then looks for a record that
// fits the drive entry, stores the answers in the configuration's records and points the entry at
// its match. Tests read the result from those records, from the entry and from the log.
const uint8_t kDigest[16] = {};
constexpr const char* kHost = "ap.example";
constexpr uint16_t kPort = 443;

// A comparable copy of the dialog field's name, value and lock, which lets a whole prompt be
// checked with one EXPECT_EQ.
struct Field {
    std::string name;
    std::string value;
    bool readOnly;
    bool operator==(const Field&) const = default;
};

// GoogleTest uses this operator to print the fields when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Field& field) {
    return out << field.name << "=" << field.value << (field.readOnly ? " (locked)" : "");
}

// Makes a record that is matched by its drive letter instead of its share text.
SSOInfo perUser(const std::u16string& share, const std::u16string& driveLetter) {
    SSOInfo info = record(share, 0);
    info.perUserShare = true;
    info.driveLetter = driveLetter;
    return info;
}

class FileShareSignOn : public testing::Test {
protected:
    void SetUp() override {
        ProxyClientServices services;
        services.app = &app;
        client = std::make_unique<ProxyClient>(services);
        server = ProxyClientTestAccess::addServerEntry(*client, kHost, kPort);
        // A helper without a connection: the answer has nowhere to go, which the prompt survives.
        server->helper = new QRTPTunnelHelper(kHost, kPort, kDigest);
        signontest::prepare(config, kHost, kPort);
        // The fields are copied before they are filled in, so shown keeps what the user was
        // offered and not what was answered. The answers are written even when the result is a
        // cancel, which lets the cancel test prove that they are discarded.
        app.desktopDialogs.onSSO = [this](std::vector<SSOField>& fields) {
            // Keeps the latest prompt alone, so a test with several rounds compares just the
            // current one.
            shown.clear();
            for (const SSOField& field : fields)
                shown.push_back({field.name, field.value, field.readOnly});
            for (SSOField& field : fields) {
                // Locked fields are left as offered, as a real user could not change them.
                if (field.name == "username" && !field.readOnly)
                    field.value = "alice";
                if (field.name == "password")
                    field.value = "pa55word";
                if (field.name == "domain" && !field.readOnly)
                    field.value = typedDomain;
            }
            return answer;
        };
    }
    void TearDown() override {
        server->helper->stop();
        server->helper = nullptr;
    }

    void signOn(MapDriveEntry& entry) { ProxyClientTestAccess::signOnFileShare(*client, config, entry); }

    RecordedLogLines log;
    FakeAmbrel app;
    std::unique_ptr<ProxyClient> client;
    std::shared_ptr<ServerEntry> server;
    ConfigCache config;
    std::vector<Field> shown;
    int answer = dialog_result::kOk;
    std::string typedDomain = "CORP";
};

TEST_F(FileShareSignOn, FieldOrderLockedFlagsAndDomain) {
    struct Case {
        uint32_t flags;
        std::vector<Field> expected;
    } cases[] = {
        {0, {{"username", "preset", false}, {"password", "", false}}},
        {SSOInfo::kUserLocked, {{"username", "preset", true}, {"password", "", false}}},
        {SSOInfo::kDomainGiven,
         {{"username", "preset", false}, {"password", "", false}, {"domain", "CORP", false}}},
        {SSOInfo::kDomainGiven | SSOInfo::kDomainLocked,
         {{"username", "preset", false}, {"password", "", false}, {"domain", "CORP", true}}},
        {SSOInfo::kUserLocked | SSOInfo::kDomainLocked | SSOInfo::kDomainGiven,
         {{"username", "preset", true}, {"password", "", false}, {"domain", "CORP", true}}},
        // Locking a domain that was not given shows no domain field.
        {SSOInfo::kDomainLocked, {{"username", "preset", false}, {"password", "", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Replaces the vector's contents, so a pointer taken from an earlier round must not be
        // used again; the entry below is made anew for that reason.
        config.ssoInfos = {record(u"\\\\files\\team", c.flags)};
        MapDriveEntry entry = shareDrive(u"\\\\files\\team");
        signOn(entry);
        EXPECT_EQ(shown, c.expected);
        // Compares addresses: the entry refers to the configuration's own record and not to a copy
        // of it. The vector must therefore stay unchanged while the entry is in use.
        EXPECT_EQ(entry.ssoRecord, &config.ssoInfos[0]);
    }
    const std::vector<FakeDesktopDialogs::Record> records = app.desktopDialogs.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().texts, (std::vector<std::string>{"Intranet", "10.1.0.0-10.1.255.255"}));
    EXPECT_TRUE(log.has(4, "File Share SSO configured, require user to input username and password"));
}

TEST_F(FileShareSignOn, AnswersGoIntoEveryRecordAndTheDomainFallsBackToTheName) {
    // The first record matches and has no flags, so its prompt offers user name and password but
    // no domain. The second is there to show what happens to records that were not matched.
    config.ssoInfos = {record(u"\\\\files\\team", 0),
                       record(u"\\\\files\\other", SSOInfo::kUserLocked, u"EU")};
    MapDriveEntry entry = shareDrive(u"\\\\files\\team");
    signOn(entry);
    ASSERT_EQ(entry.ssoRecord, &config.ssoInfos[0]);
    EXPECT_EQ(config.ssoInfos[0].username, u"alice");
    EXPECT_EQ(config.ssoInfos[0].password, u"pa55word");
    EXPECT_EQ(config.ssoInfos[0].domain, u"CORP");
    // The fields the user could edit reach the other records too, the matched record's name as
    // their domain.
    EXPECT_EQ(config.ssoInfos[1].username, u"alice");
    // The second record takes over the name and password although its own user name is locked: the
    // flags of the matched record decide what can be edited.
    EXPECT_EQ(config.ssoInfos[1].password, u"pa55word");
    EXPECT_EQ(config.ssoInfos[1].domain, u"CORP");
    // Arises from the second record, whose domain "EU" differs from the "CORP" now stored in it.
    EXPECT_TRUE(log.has(2, "User set:CORP, domain of SSO name on admin portal:EU"));
    EXPECT_EQ(log.all().find("pa55word"), std::string::npos);
}

TEST_F(FileShareSignOn, WrongDomainIsStoredAndLogged) {
    // The domain is given but not locked, so the prompt offers the field and the typed "OTHER"
    // gets in.
    config.ssoInfos = {record(u"\\\\files\\team", SSOInfo::kDomainGiven)};
    typedDomain = "OTHER";
    MapDriveEntry entry = shareDrive(u"\\\\files\\team");
    signOn(entry);
    // The difference from "CORP" leads to a warning but does not hold back the typed value.
    EXPECT_EQ(config.ssoInfos[0].domain, u"OTHER");
    // The doubled backslash makes the expected message contain a backslash and the letter n, not a
    // line break.
    EXPECT_TRUE(log.has(2,
                        "**User set one wrong domain name. The credentials won't update to admin portal.You "
                        "should set domain name the same with name of SSO configured on admin portal\\nUser "
                        "set:OTHER, domain of SSO name on admin portal:CORP"));
}

TEST_F(FileShareSignOn, CancelKeepsTheEntryWithoutCredentials) {
    answer = dialog_result::kCancel;
    config.ssoInfos = {record(u"\\\\files\\team", 0)};
    MapDriveEntry entry = shareDrive(u"\\\\files\\team");
    signOn(entry);
    EXPECT_EQ(app.desktopDialogs.shownCount("sso"), 1u);
    EXPECT_EQ(entry.ssoRecord, nullptr);
    // The dialog had already written "alice" and a password into its fields, so the old values
    // here prove that a cancel drops the fields.
    EXPECT_EQ(config.ssoInfos[0].username, u"preset");
    EXPECT_EQ(config.ssoInfos[0].password, u"");
}

TEST_F(FileShareSignOn, CompleteRecordNeedsNoPrompt) {
    SSOInfo complete = record(u"\\\\files\\team", 0);
    complete.password = u"given";
    // Emptied to show that the domain is filled in even on the path without a prompt.
    complete.domain.clear();
    config.ssoInfos = {complete};
    MapDriveEntry entry = shareDrive(u"\\\\files\\team");
    signOn(entry);
    EXPECT_EQ(app.desktopDialogs.shownCount("sso"), 0u);
    ASSERT_EQ(entry.ssoRecord, &config.ssoInfos[0]);
    EXPECT_EQ(config.ssoInfos[0].domain, u"CORP");
}

TEST_F(FileShareSignOn, Matching) {
    // A second record for exactly \\files\team always follows the case's own. An index of 1 thus
    // means that the first was passed over, and 0 that the first match wins even where the second
    // fits exactly. With a per-user share the letter alone decides: H: matches despite the
    // different text and the entry takes over the record's share, while W: fails although both
    // shares are equal.
    struct Case {
        const char* what;
        SSOInfo first;
        MapDriveEntry entry;
        int matched; // index
        std::u16string share;
    } cases[] = {
        {"share contains the entry's share", record(u"\\\\files\\team\\sub", 0),
         shareDrive(u"\\\\files\\team"), 0, u"\\\\files\\team"},
        {"case matters", record(u"\\\\FILES\\team", 0), shareDrive(u"\\\\files\\team"), 1,
         u"\\\\files\\team"},
        {"per-user share by drive letter", perUser(u"\\\\files\\home\\alice", u"H:"),
         shareDrive(u"\\\\files\\home\\[$iuid]", u"H:"), 0, u"\\\\files\\home\\alice"},
        {"per-user share with another letter", perUser(u"\\\\files\\team", u"H:"),
         shareDrive(u"\\\\files\\team", u"W:"), 1, u"\\\\files\\team"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        config.ssoInfos = {c.first, record(u"\\\\files\\team", 0)};
        // A copy, because signing on changes the entry's record pointer and possibly its share.
        MapDriveEntry entry = c.entry;
        signOn(entry);
        EXPECT_EQ(entry.ssoRecord, &config.ssoInfos[c.matched]);
        EXPECT_EQ(entry.share, c.share);
    }
    config.ssoInfos = {record(u"\\\\files\\team", 0)};
    MapDriveEntry unmatched = shareDrive(u"\\\\other\\share");
    // The cases above have already shown prompts, so the check is for no increase rather than for
    // zero.
    const size_t before = app.desktopDialogs.shownCount("sso");
    signOn(unmatched);
    EXPECT_EQ(unmatched.ssoRecord, nullptr);
    EXPECT_EQ(app.desktopDialogs.shownCount("sso"), before);
}

TEST_F(FileShareSignOn, NoHelperTunnelIgnoresTheMatch) {
    server->helper->stop();
    server->helper = nullptr;
    config.ssoInfos = {record(u"\\\\files\\team", 0)};
    MapDriveEntry entry = shareDrive(u"\\\\files\\team");
    signOn(entry);
    EXPECT_EQ(entry.ssoRecord, nullptr);
    EXPECT_EQ(app.desktopDialogs.shownCount("sso"), 0u);
    // TearDown calls stop through this pointer and would otherwise meet null. The checks above are
    // EXPECT and not ASSERT, so this line is reached even when one of them fails.
    server->helper = new QRTPTunnelHelper(kHost, kPort, kDigest);
}

} // namespace
