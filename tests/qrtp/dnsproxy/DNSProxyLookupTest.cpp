// The local lookups of the DNS proxy: wildcards, case and order.
#include "qrtp/dnsproxy/DnsLocalLookups.h"

#include <gtest/gtest.h>

namespace {

TEST(DnsLocalLookupsTest, MatchesByWildcardAndCase) {
    DnsLocalLookups lookups;
    // The numbers stand in for addresses and differ per entry, so a result tells which entry
    // matched.
    lookups.add("*.corp", 1);
    lookups.add("web*", 2);
    lookups.add("exact.example", 3);
    lookups.add("a*b", 4);
    lookups.add("Caf\xC3\xA9.lan", 5);
    struct Case {
        const char* name;
        uint32_t expected; // 0: no match
    };
    // A leading star needs at least one character, so ".corp" fails, while a trailing star may
    // stand for nothing, so "web" matches. In "a*b" the text after the star does not count: "abc"
    // and "a" both match. Case is ignored beyond ASCII too, as the accented letters show.
    const Case cases[] = {
        {"a.corp", 1},
        {"A.CORP", 1},
        {"x.y.corp", 1},
        {".corp", 0},
        {"corp", 0},
        {"xcorp", 0},
        {"web", 2},
        {"WEBSERVER", 2},
        {"we", 0},
        {"exact.example", 3},
        {"EXACT.example", 3},
        {"exact.example.", 0},
        {"xexact.example", 0},
        {"abc", 4},
        {"a", 4},
        {"caf\xC3\xA9.lan", 5},
        {"CAF\xC3\x89.LAN", 5},
        {"cafe.lan", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        // Reset for each name, because a failed match must leave 0 here.
        uint32_t address = 0;
        EXPECT_EQ(lookups.match(c.name, address), c.expected != 0) << c.name;
        EXPECT_EQ(address, c.expected) << c.name;
    }
}

TEST(DnsLocalLookupsTest, FirstEntryInInsertionOrderWins) {
    DnsLocalLookups lookups;
    lookups.add("host.corp", 1);
    lookups.add("*.corp", 2);
    lookups.add("HOST.corp", 3);
    uint32_t address = 0;
    ASSERT_TRUE(lookups.match("host.corp", address));
    EXPECT_EQ(address, 1u);
    EXPECT_EQ(lookups.entries().front().name, "HOST.CORP");

    // Removal takes the first equal entry, ignoring case; a wildcard is removed only by itself.
    EXPECT_TRUE(lookups.remove("Host.Corp"));
    ASSERT_TRUE(lookups.match("host.corp", address));
    // "HOST.corp" is still in the list, but "*.corp" was added before it and therefore wins.
    EXPECT_EQ(address, 2u);
    // "a.corp" would match the wildcard, but removal compares the entry's text.
    EXPECT_FALSE(lookups.remove("a.corp"));
    EXPECT_TRUE(lookups.remove("*.CORP"));
    ASSERT_TRUE(lookups.match("host.corp", address));
    EXPECT_EQ(address, 3u);
    EXPECT_TRUE(lookups.remove("host.corp"));
    EXPECT_FALSE(lookups.match("host.corp", address));
    EXPECT_TRUE(lookups.entries().empty());
}

} // namespace
