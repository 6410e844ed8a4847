/*
 * Checks how a Bookmark becomes the string that is stored and how it is read back.
 * toStoredString() joins key=value items with ';' and leaves out port, accesstime and autostart
 * while they are 443, 0 and false; fromStoredString() splits them again, and isComplete() tells
 * whether name, configuration and port are usable. A text that holds a ';' or makes its item
 * longer than 255 characters needs a second form, marked by a leading "escaped=1". Strings without
 * that mark have to keep their old meaning, so the tests cover both forms and also read new
 * strings the way an earlier version does.
 */
#include "session/stores/Bookmark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Fixes the three texts, so that cases differ only in the optional items.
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

// A time stamp is written when the full 64-bit value is not 0, but only its low half is stored.
// 0x123456789 leaves 0x23456789, which is 591751049; 0x180000000 leaves just the sign bit;
// 0x100000000 leaves 0, and the item is still written.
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

// Keys and the word "true" are matched in any case, while another word such as "yes" leaves
// autostart off. 4294967295 has all 32 low bits set and reads as -1. An item splits at its first
// '=', so "conf=a=b" gives "a=b". A missing port means 443, but a written port=0 is kept and makes
// the entry incomplete, as an empty name or configuration does.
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

// The limit counts the key as well: "displayName=" takes 12 of the 255 characters and leaves 243
// for the name. The rest is dropped up to the next ';', so the server after it is read as usual.
TEST(BookmarkTest, ItemsAreCutTo255Characters) {
    const std::string longName(300, 'n');
    const Bookmark read = Bookmark::fromStoredString("displayName=" + longName + ";server=ap;conf=staff");
    EXPECT_EQ(read.displayName, std::string(255 - 12, 'n'));
    EXPECT_EQ(read.server, "ap");
}

// What an earlier version reads from a string: its items, split at every ';' and cut to 255.
std::vector<std::string> itemsAsEarlierVersionsRead(const std::string& stored) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // A start equal to the size still gives one more item, an empty one, after a trailing ';' or
    // for an empty string. The search for the next ';' runs after the body has moved start on.
    for (std::size_t end = stored.find(';'); start <= stored.size(); end = stored.find(';', start)) {
        // The last item has no ';' behind it. Without this, npos + 1 would wrap start to 0 and the
        // loop would begin again from the front.
        end = end == std::string::npos ? stored.size() : end;
        items.push_back(stored.substr(start, std::min<std::size_t>(end - start, 255)));
        start = end + 1;
    }
    return items;
}

// Only a ';' or an item over 255 characters calls for the escaped form; a '%' or '=' alone does
// not. "conf=" takes 5 characters, so 250 more fill the item exactly and stay plain, while 251 do
// not. The name "%3B;%25%;%" already looks like escapes and has to come back as it is, not decoded
// once too often.
TEST(BookmarkTest, TextsHoldingTheSeparatorOrTooLongForAnItemReadBackWhole) {
    const std::string longName(300, 'n');
    const struct {
        const char* what;
        std::string name;
        std::string server;
        std::string conf;
        bool plain; // stored as earlier versions stored it
    } cases[] = {
        {"plain", "Home", "ap", "staff", true},
        {"percent and equals stay plain", "100% a=b", "ap", "x%3By", true},
        {"an item in a name", "Work;port=8443", "ap", "staff", false},
        {"separators everywhere", ";a;;b;", "ap;port=1", "c;autostart=true", false},
        {"escapes and separators", "%3B;%25%;%", "ap", "staff", false},
        {"a name over an item's length", longName, "ap", "staff", false},
        {"a configuration at an item's length", "Home", "ap", std::string(255 - 5, 'c'), true},
        {"a configuration beyond it", "Home", "ap", std::string(255 - 4, 'c'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bookmark original = entry(443, 0, false);
        original.displayName = c.name;
        original.server = c.server;
        original.conf = c.conf;
        const std::string stored = original.toStoredString();
        // A plain string starts with the name, an escaped one with its mark.
        EXPECT_EQ(stored.rfind("displayName=", 0) == 0, c.plain) << stored;
        const Bookmark read = Bookmark::fromStoredString(stored);
        EXPECT_EQ(read.displayName, c.name);
        EXPECT_EQ(read.server, c.server);
        EXPECT_EQ(read.conf, c.conf);
        // Names such as "Work;port=8443" carry what looks like a port item; it must not take
        // effect.
        EXPECT_EQ(read.port, 443);
        EXPECT_FALSE(read.autostart);
        // An earlier version finds no item hidden in a text, only the texts with their ';' escaped.
        const std::vector<std::string> earlier = itemsAsEarlierVersionsRead(stored);
        // Name, server and configuration make three items, and the mark is the fourth. More would
        // mean that a ';' inside a text was left as a separator.
        EXPECT_EQ(earlier.size(), c.plain ? 3u : 4u) << stored;
        EXPECT_EQ(earlier.back().substr(0, 5), "conf=");
    }
}

// The mark comes first, and in the name only the ';' turns into "%3B", while the '=' stays.
// Written plain, this name would come back as "Work". The optional items follow the texts in the
// same order as in the plain form.
TEST(BookmarkTest, AnEscapedStringKeepsEveryOptionalItem) {
    Bookmark original = entry(8443, -7, true);
    original.displayName = "Work;port=1";
    const std::string stored = original.toStoredString();
    EXPECT_EQ(stored, "escaped=1;displayName=Work%3Bport=1;server=ap.corp.test;conf=staff;port=8443;"
                      "accesstime=-7;autostart=true");
    const Bookmark read = Bookmark::fromStoredString(stored);
    EXPECT_EQ(read.displayName, "Work;port=1");
    EXPECT_EQ(read.port, 8443);
    EXPECT_EQ(read.accesstime, -7);
    EXPECT_TRUE(read.autostart);
}

// Without the mark in front nothing is decoded: "Work%3Bport=8443" is the literal name and the
// port stays 443, whereas a real ';' ends the name at "Work" and sets port 8443. Names saved with
// a '%' in them would change if the reader decoded them.
TEST(BookmarkTest, StringsOfEarlierVersionsReadAsTheyDid) {
    const struct {
        std::string stored;
        std::string name;
        std::uint16_t port;
    } cases[] = {
        // Their texts were written as they were: a '%' is itself, a ';' started another item.
        {"displayName=Work%3Bport=8443;server=ap;conf=staff", "Work%3Bport=8443", 443},
        {"displayName=100%25;server=ap;conf=staff", "100%25", 443},
        {"displayName=Work;port=8443;server=ap;conf=staff", "Work", 8443},
        {"displayName=" + std::string(300, 'n') + ";server=ap;conf=staff", std::string(243, 'n'), 443},
        // Only a string's start marks it escaped.
        {"displayName=A%3B;server=ap;conf=staff;escaped=1", "A%3B", 443},
    };
    for (const auto& c : cases) {
        const Bookmark read = Bookmark::fromStoredString(c.stored);
        EXPECT_EQ(read.displayName, c.name) << c.stored;
        EXPECT_EQ(read.port, c.port) << c.stored;
        EXPECT_EQ(read.conf, "staff") << c.stored;
    }
}

// The time stamp fits in 32 signed bits, which it has to for an exact round trip.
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
