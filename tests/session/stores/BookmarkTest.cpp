#include "session/stores/Bookmark.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

Bookmark entry(std::uint16_t port, std::int64_t accesstime, bool autostart) {
    Bookmark result;
    result.displayName = "Home";
    result.server = "ap.corp.test";
    result.conf = "staff";
    result.port = port;
    result.accesstime = accesstime;
    result.autostart = autostart;
    return result;
}

TEST(BookmarkTest, StoredStringHasOnlyTheItemsThatDifferFromTheDefaults) {
    const struct {
        Bookmark entry;
        const char* stored;
    } cases[] = {
        {entry(443, 0, false), "displayName=Home;server=ap.corp.test;conf=staff"},
        {entry(8443, 0, false), "displayName=Home;server=ap.corp.test;conf=staff;port=8443"},
        {entry(443, 1700000000, false),
         "displayName=Home;server=ap.corp.test;conf=staff;accesstime=1700000000"},
        {entry(443, 0, true), "displayName=Home;server=ap.corp.test;conf=staff;autostart=true"},
        {entry(1, -5, true),
         "displayName=Home;server=ap.corp.test;conf=staff;port=1;accesstime=-5;autostart=true"},
        // Only the low 32 bits of the time stamp, as a signed number.
        {entry(443, 0x123456789LL, false),
         "displayName=Home;server=ap.corp.test;conf=staff;accesstime=591751049"},
        {entry(443, 0x180000000LL, false),
         "displayName=Home;server=ap.corp.test;conf=staff;accesstime=-2147483648"},
        {entry(443, 0x100000000LL, false), "displayName=Home;server=ap.corp.test;conf=staff;accesstime=0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.entry.toStoredString(), c.stored);
}

TEST(BookmarkTest, StoredStringsReadBack) {
    const struct {
        const char* stored;
        const char* name;
        const char* server;
        const char* conf;
        std::uint16_t port;
        std::int64_t accesstime;
        bool autostart;
        bool complete;
    } cases[] = {
        {"displayName=Home;server=ap;conf=staff", "Home", "ap", "staff", 443, 0, false, true},
        {"DISPLAYNAME=Home;Server=ap;CONF=staff;PORT=8443;AutoStart=TRUE", "Home", "ap", "staff", 8443, 0,
         true, true},
        {"displayName=Home;server=ap;conf=staff;autostart=yes", "Home", "ap", "staff", 443, 0, false, true},
        {"displayName=Home;server=ap;conf=staff;accesstime=-2147483648", "Home", "ap", "staff", 443,
         -2147483648LL, false, true},
        {"displayName=Home;server=ap;conf=staff;accesstime=4294967295", "Home", "ap", "staff", 443, -1, false,
         true},
        // Later items win; items without '=' and unknown keys are ignored; a value keeps its '='.
        {"displayName=A;server=ap;conf=x;displayName=B;junk;colour=red;conf=a=b", "B", "ap", "a=b", 443, 0,
         false, true},
        {"displayName=Home;server=ap", "Home", "ap", "", 443, 0, false, false},
        {"displayName=Home;server=ap;conf=staff;port=0", "Home", "ap", "staff", 0, 0, false, false},
        {"displayName=;server=ap;conf=staff", "", "ap", "staff", 443, 0, false, false},
        {"", "", "", "", 443, 0, false, false},
    };
    for (const auto& c : cases) {
        const Bookmark read = Bookmark::fromStoredString(c.stored);
        EXPECT_EQ(read.displayName, c.name) << c.stored;
        EXPECT_EQ(read.server, c.server) << c.stored;
        EXPECT_EQ(read.conf, c.conf) << c.stored;
        EXPECT_EQ(read.port, c.port) << c.stored;
        EXPECT_EQ(read.accesstime, c.accesstime) << c.stored;
        EXPECT_EQ(read.autostart, c.autostart) << c.stored;
        EXPECT_EQ(read.isComplete(), c.complete) << c.stored;
    }
}

TEST(BookmarkTest, ItemsAreCutTo255Characters) {
    const std::string longName(300, 'n');
    const Bookmark read = Bookmark::fromStoredString("displayName=" + longName + ";server=ap;conf=staff");
    EXPECT_EQ(read.displayName, std::string(255 - 12, 'n'));
    EXPECT_EQ(read.server, "ap");
}

TEST(BookmarkTest, RoundTripKeepsEveryField) {
    const Bookmark original = entry(8080, -12345, true);
    const Bookmark read = Bookmark::fromStoredString(original.toStoredString());
    EXPECT_EQ(read.displayName, original.displayName);
    EXPECT_EQ(read.server, original.server);
    EXPECT_EQ(read.conf, original.conf);
    EXPECT_EQ(read.port, original.port);
    EXPECT_EQ(read.accesstime, original.accesstime);
    EXPECT_EQ(read.autostart, original.autostart);
}

} // namespace
