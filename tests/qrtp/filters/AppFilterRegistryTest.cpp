// test-label: unit
#include "qrtp/filters/AppFilterRegistry.h"
#include "qrtp/filters/AppFilterGroup.h"
#include "qrtp/filters/AppFilterMask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

namespace {

using Strings = std::list<std::string>;

const char* const NOTEPAD_MD5 = "0123456789abcdef0123456789abcdef";

// Word 0 is the most significant, so a mask built from 1 reads {0, 0, 0, 1} and the expected lists
// run from bit 127 down to bit 0.
std::vector<uint32_t> wordsOf(const AppFilterMask& mask) {
    return {mask.word(0), mask.word(1), mask.word(2), mask.word(3)};
}

// Names of the groups a program belongs to, for the connect request's list.
std::vector<std::string> listedGroups(const AppFilterRegistry& registry, const std::string& path,
                                      const std::string& md5) {
    std::list<CountedPtr<AppFilterGroup>> groups;
    registry.matchingGroups(groups, registry.match(path, md5));
    std::vector<std::string> names;
    for (const CountedPtr<AppFilterGroup>& group : groups)
        names.push_back(group->getName());
    return names;
}

bool firewallMatches(const AppFilterRegistry& registry, const char* group, const std::string& path,
                     const std::string& md5) {
    // An unknown group is reported as a failure and then counts as no match, so a misspelt name
    // cannot slip through where false is expected, and the null pointer is not followed.
    CountedPtr<AppFilterGroup> g = registry.findGroup(group);
    EXPECT_FALSE(g.isNull()) << group;
    return !g.isNull() && g->matches(registry.match(path, md5));
}

TEST(AppFilterMaskTest, ShiftCarriesIntoTheNextWordAndLosesTheTopBit) {
    AppFilterMask mask(0x80000001u);
    mask.shiftLeft();
    // Bit 31 of word 3 carries into word 2 as 1, while bit 0 moves to bit 1 and leaves 2 in word
    // 3.
    EXPECT_EQ(wordsOf(mask), (std::vector<uint32_t>{0, 0, 1, 2}));

    AppFilterMask walk(1);
    for (int i = 0; i < 127; ++i)
        walk.shiftLeft();
    // 127 steps are three whole words and 31 bits, which puts the single bit at the top of word 0.
    // The next shift drops it instead of wrapping round to word 3.
    EXPECT_EQ(wordsOf(walk), (std::vector<uint32_t>{0x80000000u, 0, 0, 0}));
    walk.shiftLeft();
    EXPECT_TRUE(walk.isEmpty());
}

TEST(AppFilterMaskTest, AndOrAndEqualityWorkWordByWord) {
    AppFilterMask a(0x0f);
    // 64 shifts move a value up two words, from word 3 to word 1. In the end a is {0, 0x0f, 0,
    // 0x3} and b is {0, 0x6, 0, 0x1}.
    for (int i = 0; i < 64; ++i)
        a.shiftLeft(); // 0x0f in word 1
    a |= AppFilterMask(0x3);
    AppFilterMask b(0x6);
    for (int i = 0; i < 64; ++i)
        b.shiftLeft();
    b |= AppFilterMask(0x1);

    EXPECT_EQ(wordsOf(a & b), (std::vector<uint32_t>{0, 0x6, 0, 0x1}));
    EXPECT_NE(a, b);
    AppFilterMask c = a;
    EXPECT_EQ(c, a);
    // If the copy shared its words with a, clearing it would empty both and the last comparison
    // would fail.
    c.clear();
    EXPECT_TRUE(c.isEmpty());
    EXPECT_NE(c, a);
}

TEST(AppFilterRegistryTest, FiltersTakeConsecutiveBitsAndThe129thGetsNone) {
    AppFilterRegistry registry;
    AppFilterMask expected(1);
    // Bits are numbered across the whole registry, not within a group: with i % 3, group g0 holds
    // bits 0, 3, 6 and so on. The returned mask holds the new filter's bit alone, so one shift per
    // round keeps expected in step.
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(registry.addDevice(("g" + std::to_string(i % 3)).c_str(), true, {"*"}, {}), expected) << i;
        expected.shiftLeft();
    }
    EXPECT_EQ(registry.filtersWithoutBit(), 0u);
    const AppFilterMask last = registry.addDevice("late", true, {"*"}, {});
    EXPECT_TRUE(last.isEmpty());
    EXPECT_EQ(registry.filtersWithoutBit(), 1u);

    // The filter without a bit contributes nothing, and its group cannot be checked: it matches
    // no program, rather than every program.
    const AppFilterMask all = registry.match("/usr/bin/anything", "");
    AppFilterMask full(0xffffffffu);
    // The filled part grows with each round: one word after i = 0, two after i = 1, and all four
    // after i = 2, when the lower two words are copied up by 64 bits. The round with i = 3 adds
    // nothing new.
    for (int i = 0; i < 4; ++i) {
        AppFilterMask shifted = full;
        for (int s = 0; s < 32 * i; ++s)
            shifted.shiftLeft();
        full |= shifted;
    }
    EXPECT_EQ(all, full);
    EXPECT_FALSE(firewallMatches(registry, "late", "/usr/bin/anything", ""));
    EXPECT_EQ(listedGroups(registry, "/usr/bin/anything", ""), (std::vector<std::string>{"g0", "g1", "g2"}));
}

TEST(AppFilterRegistryTest, PathPatternMatchesTheFileNameInAnyCase) {
    AppFilterRegistry registry;
    // The backslash in the pattern ties the match to a whole file name, so mynotepad.exe fails,
    // and with no star at the end notepad.exe.bak fails too.
    registry.addDevice("editors", true, {"*\\notepad.exe"}, {});
    registry.addDevice("everything", true, {"*"}, {});

    struct Case {
        const char* path;
        bool inEditors;
    };
    const Case cases[] = {
        {"C:\\Windows\\notepad.exe", true},      {"C:\\WINDOWS\\NotePad.EXE", true},
        {"D:\\tools\\NOTEPAD.exe", true},        {"C:\\Windows\\mynotepad.exe", false},
        {"C:\\Windows\\notepad.exe.bak", false}, {"C:\\Windows\\write.exe", false},
    };
    for (const Case& c : cases) {
        // The lone star accepts each path in the table, so a miss by "editors" shows as a list of
        // one name rather than an empty one.
        const std::vector<std::string> expected = c.inEditors
                                                      ? std::vector<std::string>{"editors", "everything"}
                                                      : std::vector<std::string>{"everything"};
        EXPECT_EQ(listedGroups(registry, c.path, ""), expected) << c.path;
        EXPECT_EQ(firewallMatches(registry, "editors", c.path, ""), c.inEditors) << c.path;
    }
}

TEST(AppFilterRegistryTest, TwoPositiveFiltersMustBothMatch) {
    AppFilterRegistry registry;
    registry.addDevice("signed-notepad", true, {"*\\notepad.exe"}, {});
    // A second call with the same name adds another filter to the group, with its own bit. Both
    // bits are then required, so a right path with a wrong checksum is refused, and so is a
    // renamed program with the right checksum.
    registry.addDevice("signed-notepad", true, {}, {"0123456789ABCDEF0123456789ABCDEF"});

    struct Case {
        const char* path;
        const char* md5;
        bool expected;
    };
    const Case cases[] = {
        {"C:\\Windows\\notepad.exe", NOTEPAD_MD5, true}, // upper-case checksum, lower-case MD5
        {"C:\\Windows\\notepad.exe", "ffffffffffffffffffffffffffffffff", false},
        {"C:\\Windows\\renamed.exe", NOTEPAD_MD5, false},
        {"C:\\Windows\\notepad.exe", "", false}, // unknown checksum satisfies nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(firewallMatches(registry, "signed-notepad", c.path, c.md5), c.expected)
            << c.path << " " << c.md5;
        EXPECT_EQ(listedGroups(registry, c.path, c.md5).size(), c.expected ? 1u : 0u)
            << c.path << " " << c.md5;
    }
}

TEST(AppFilterRegistryTest, MatchOrsEveryFilterThatMatchesByPathOrChecksum) {
    AppFilterRegistry registry;
    // Patterns inside one filter are alternatives sharing one bit: /opt/x meets only the first and
    // /USR/BIN/CURL only the second, yet both yield byPath.
    const AppFilterMask byPath = registry.addDevice("a", true, {"/opt/*", "/usr/bin/curl"}, {});
    const AppFilterMask byChecksum = registry.addDevice("b", true, {}, {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"});
    // None of the paths below ends in wget, so this filter's bit must stay out of the results even
    // though it belongs to the same group as byPath.
    registry.addDevice("a", false, {"*wget"}, {});

    AppFilterMask both = byPath;
    both |= byChecksum;
    EXPECT_EQ(registry.match("/USR/BIN/CURL", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), both);
    EXPECT_EQ(registry.match("/opt/x", ""), byPath);
    EXPECT_EQ(registry.match("", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), byChecksum);
    EXPECT_TRUE(registry.match("/usr/bin/curl2", "").isEmpty());
    // An unknown program satisfies no filter, not even a lone star.
    AppFilterRegistry star;
    star.addDevice("all", true, {"*"}, {""});
    EXPECT_TRUE(star.match("", "").isEmpty());
}

TEST(AppFilterRegistryTest, FindGroupComparesTheKeyExactly) {
    AppFilterRegistry registry;
    registry.addDevice("Office", true, {"*\\winword.exe"}, {});
    registry.addDevice("Office", true, {"*\\excel.exe"}, {});

    // Stops the test here if the group is missing, because the next line follows the pointer.
    ASSERT_FALSE(registry.findGroup("Office").isNull());
    EXPECT_EQ(registry.findGroup("Office")->getEntries().size(), 2u);
    EXPECT_EQ(registry.getGroups().size(), 1u);
    EXPECT_TRUE(registry.findGroup("office").isNull());
    EXPECT_TRUE(registry.findGroup("OFFICE").isNull());
    EXPECT_TRUE(registry.findGroup("Office ").isNull());
}

// A group is satisfied when every positive filter matches and no negative one does, whatever the
// order of its filters; firewall rules and the connect request's list agree.
TEST(AppFilterRegistryTest, NegativeFiltersExcludeInEitherPosition) {
    AppFilterRegistry registry;
    registry.addDevice("negative-first", false, {"*/bad"}, {});
    registry.addDevice("negative-first", true, {"/apps/*"}, {});
    registry.addDevice("negative-last", true, {"/apps/*"}, {});
    registry.addDevice("negative-last", false, {"*/bad"}, {});
    // With no positive filter to meet, this group accepts any program its negative filter does not
    // match, which is why /other/good belongs to it alone.
    registry.addDevice("negative-only", false, {"*/bad"}, {});

    struct Case {
        const char* path;
        std::vector<std::string> groups;
    };
    const Case cases[] = {
        {"/apps/good", {"negative-first", "negative-last", "negative-only"}},
        {"/apps/bad", {}},
        {"/other/good", {"negative-only"}},
        {"/other/bad", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(listedGroups(registry, c.path, ""), c.groups) << c.path;
        for (const char* name : {"negative-first", "negative-last", "negative-only"}) {
            const bool expected = std::find(c.groups.begin(), c.groups.end(), name) != c.groups.end();
            EXPECT_EQ(firewallMatches(registry, name, c.path, ""), expected) << c.path << " " << name;
        }
    }

    CountedPtr<AppFilterGroup> first = registry.findGroup("negative-first");
    // The selection covers both filters' bits, the expected value only the positive one's. For
    // /apps/good the program's bits under 0x3 are 0x2, as expected; /apps/bad also sets bit 0 and
    // gives 0x3, and /other/good gives 0.
    EXPECT_EQ(first->getSelectionMask(), AppFilterMask(0x3));
    EXPECT_EQ(first->getExpectedMask(), AppFilterMask(0x2));
}

} // namespace
