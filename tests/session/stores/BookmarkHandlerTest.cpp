/*
 * Checks the list of favorites that BookmarkHandler holds in memory and saves in the registry
 * value "bookmarks". A test fills the list through the handler or writes the raw value itself,
 * then compares the names, in order, with what load() returns. To see what was really saved it
 * asks a second handler, because one that has loaded does not read the registry again. For the
 * same reason a raw value has to be in place before the first load() of the handler that should
 * see it.
 */
#include "session/stores/BookmarkHandler.h"

#include "base/ezo/Ezo.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "fixtures/process/UserHiveValue.h"
#include "session/SessionErrors.h"
#include "session/support/BookmarkTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kKey = "Software\\Tarnhollow\\Ambrel";

// What a fresh start of the program would read.
std::vector<std::string> storedNames() {
    // A new handler has no list in memory yet, so its load() goes to the registry;
    // favorites.load() would only show the list it already holds.
    BookmarkHandler fresh;
    return namesOf(fresh.load());
}

class BookmarkHandlerTest : public testing::Test {
protected:
    // Declared first, so it is set up before the handler and outlives it: members are built in
    // this order and destroyed in reverse.
    ScopedAmbrelRoot root;
    // Building it reads nothing yet: tests write the registry value afterwards and still expect
    // the first load() to find it.
    BookmarkHandler favorites;
};

// NoConf has no configuration and Zero has port 0, so three of the five entries remain. "home"
// equals "Home" but for case and becomes "home (dup)"; the stored "HOME (dup)" then collides with
// that new name and gets the suffix a second time.
TEST_F(BookmarkHandlerTest, LoadDropsIncompleteEntriesAndRenamesDuplicates) {
    ASSERT_TRUE(writeUserHiveValue(kKey, "bookmarks", platform::REG_MULTI_SZ,
                                   multiStringBytes({
                                       "displayName=Home;server=a;conf=c",
                                       "displayName=NoConf;server=a",
                                       "displayName=home;server=b;conf=c",
                                       "displayName=Zero;server=a;conf=c;port=0",
                                       "displayName=HOME (dup);server=c;conf=c",
                                   })));
    const std::vector<Bookmark> list = favorites.load();
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"Home", "home (dup)", "HOME (dup) (dup)"}));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].server, "b");
}

TEST_F(BookmarkHandlerTest, NamesRenamedOnLoadKeepThatNameAcrossStarts) {
    // Earlier versions' strings: the long names differ in case only, and " (dup)" takes the
    // second past the length an unescaped item is read with.
    const std::string upper(240, 'N');
    const std::string lower(240, 'n');
    ASSERT_TRUE(writeUserHiveValue(kKey, "bookmarks", platform::REG_MULTI_SZ,
                                   multiStringBytes({
                                       "displayName=" + upper + ";server=a;conf=c",
                                       "displayName=" + lower + ";server=b;conf=c",
                                       "displayName=Home;server=a;conf=c",
                                       "displayName=home;server=b;conf=c",
                                   })));
    // The suffix makes the name 240 + 6 = 246 characters, and with the 12 of "displayName=" the
    // item has 258, over the limit of 255. Saved plain, it would come back cut to 243 characters,
    // ending in " (d", and so be another name at the next start.
    const std::vector<std::string> renamed{upper, lower + " (dup)", "Home", "home (dup)"};
    EXPECT_EQ(namesOf(favorites.load()), renamed);
    BookmarkHandler* current = &favorites;
    // Held by pointer, so that current stays valid when the vector grows.
    std::vector<std::unique_ptr<BookmarkHandler>> starts;
    // Each round saves with the handler loaded in the round before, so a name that changes a
    // little with each save and load would show. "Home" is at index 2, and moving it in front of
    // position 2 still counts as a move and returns true.
    for (int start = 0; start < 3; ++start) {
        // A change (here one that leaves the order as it is) writes the whole list.
        ASSERT_TRUE(current->moveTo("Home", 2));
        starts.push_back(std::make_unique<BookmarkHandler>());
        current = starts.back().get();
        BookmarkHandler& next = *current;
        EXPECT_EQ(namesOf(next.load()), renamed) << "start " << start;
        EXPECT_EQ(next.load()[1].server, "b");
    }
}

TEST_F(BookmarkHandlerTest, LoadOfAMissingOrForeignValueGivesAnEmptyList) {
    EXPECT_TRUE(favorites.load().empty());
    ASSERT_TRUE(writeUserHiveValue(kKey, "bookmarks", platform::REG_SZ,
                                   multiStringBytes({"displayName=Home;server=a;conf=c"})));
    // favorites already keeps its empty list, so it takes a new handler to meet this value, which
    // has the right bytes but the type REG_SZ.
    BookmarkHandler other;
    EXPECT_TRUE(other.load().empty());
}

// An empty result counts as loaded too, so a value written after it stays unseen by this handler.
TEST_F(BookmarkHandlerTest, LoadReadsTheRegistryOnlyOnce) {
    favorites.load();
    ASSERT_TRUE(writeUserHiveValue(kKey, "bookmarks", platform::REG_MULTI_SZ,
                                   multiStringBytes({"displayName=Home;server=a;conf=c"})));
    EXPECT_TRUE(favorites.load().empty());
}

// The number is the first free one, ignoring case: "office" finds Office, Office1 and Office2
// taken and becomes "office3", which in turn makes the last "Office" skip to "Office4". add()
// returns the name it settled on.
TEST_F(BookmarkHandlerTest, AddingATakenNameNumbersIt) {
    for (const char* name : {"Office", "Office", "Office", "office", "Home"})
        favorites.add(bookmarkFor(name));
    const std::vector<std::string> expected{"Office", "Office1", "Office2", "office3", "Home"};
    EXPECT_EQ(namesOf(favorites.load()), expected);
    EXPECT_EQ(storedNames(), expected);
    EXPECT_EQ(favorites.add(bookmarkFor("Office")), "Office4");
}

TEST_F(BookmarkHandlerTest, AddingAnIncompleteEntryThrows) {
    Bookmark noPort = bookmarkFor("NoPort");
    noPort.port = 0;
    // One entry for each missing part: name, configuration and port. The try block is there to
    // check the error's code, which EXPECT_THROW would not show.
    for (const Bookmark& entry : {bookmarkFor(""), bookmarkFor("NoConf", ""), noPort}) {
        try {
            favorites.add(entry);
            ADD_FAILURE() << entry.displayName << " was added";
        } catch (const Ezo& error) {
            EXPECT_EQ(error.getCode(), session::kEmptyFavorite);
        }
    }
    // A refused entry leaves no trace: the list stays empty and not even an empty value is
    // written.
    EXPECT_TRUE(favorites.load().empty());
    EXPECT_FALSE(userHiveValueExists(kKey, "bookmarks"));
}

// Port 443, no time stamp and no autostart are the defaults and are left out of the string.
TEST_F(BookmarkHandlerTest, AMinimalEntryIsStoredWithThreeItems) {
    favorites.add(bookmarkFor("Home"));
    std::uint32_t type = platform::REG_NONE;
    EXPECT_EQ(readUserHiveValue(kKey, "bookmarks", &type),
              multiStringBytes({"displayName=Home;server=ap.corp.test;conf=staff"}));
    EXPECT_EQ(type, platform::REG_MULTI_SZ);
}

TEST_F(BookmarkHandlerTest, ClearDeletesTheStoredValue) {
    favorites.add(bookmarkFor("Home"));
    ASSERT_TRUE(userHiveValueExists(kKey, "bookmarks"));
    favorites.clear();
    EXPECT_TRUE(favorites.load().empty());
    EXPECT_FALSE(userHiveValueExists(kKey, "bookmarks"));
    // Only the value goes; the key stays, since it can hold other values.
    EXPECT_TRUE(userHiveKeyExists(kKey));
}

TEST_F(BookmarkHandlerTest, AListLargerThan8196BytesSurvivesASaveAndALoad) {
    std::vector<std::string> expected;
    // Each string has 120 to 122 characters plus its NUL, so 120 of them come to more than 14,000
    // bytes.
    for (int i = 0; i < 120; ++i) {
        expected.push_back("Favorite number " + std::to_string(i) + std::string(60, 'x'));
        favorites.add(bookmarkFor(expected.back()));
    }
    EXPECT_GT(readUserHiveValue(kKey, "bookmarks").size(), 8196u);
    EXPECT_EQ(storedNames(), expected);
}

TEST_F(BookmarkHandlerTest, FindContainsAndUpdateIgnoreCase) {
    favorites.add(bookmarkFor("Home"));
    EXPECT_TRUE(favorites.contains("HOME"));
    EXPECT_FALSE(favorites.contains(""));
    EXPECT_FALSE(favorites.contains("Office"));
    ASSERT_TRUE(favorites.find("home").has_value());
    EXPECT_EQ(favorites.find("home")->displayName, "Home");
    EXPECT_FALSE(favorites.find("Office").has_value());

    Bookmark changed = bookmarkFor("Cottage", "weekend");
    changed.autostart = true;
    // The entry is found by its old name in any case and replaced as a whole, name included. An
    // update for an unknown name is ignored and adds nothing, hence the single stored entry below.
    favorites.update("hOmE", changed);
    favorites.update("Nowhere", bookmarkFor("Other"));
    BookmarkHandler fresh;
    const std::vector<Bookmark> stored = fresh.load();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].displayName, "Cottage");
    EXPECT_EQ(stored[0].conf, "weekend");
    EXPECT_TRUE(stored[0].autostart);
}

// The position counts in the list as it is before the move: A to 2 means in front of C and gives
// B, A, C, while 3, the size, means the end. Position 4 is past the end and D is unknown, so both
// return false and leave the order alone.
TEST_F(BookmarkHandlerTest, MoveToPutsTheEntryInFrontOfAPosition) {
    const struct {
        const char* name;
        std::size_t position;
        bool moved;
        std::vector<std::string> order;
    } cases[] = {
        {"A", 3, true, {"B", "C", "A"}}, {"A", 2, true, {"B", "A", "C"}},  {"c", 0, true, {"C", "A", "B"}},
        {"B", 1, true, {"A", "B", "C"}}, {"B", 4, false, {"A", "B", "C"}}, {"D", 0, false, {"A", "B", "C"}},
    };
    for (const auto& c : cases) {
        // A root for each case, nested in the fixture's, so that the list starts out empty.
        ScopedAmbrelRoot caseRoot;
        BookmarkHandler list;
        for (const char* name : {"A", "B", "C"})
            list.add(bookmarkFor(name));
        EXPECT_EQ(list.moveTo(c.name, c.position), c.moved) << c.name << " " << c.position;
        EXPECT_EQ(namesOf(list.load()), c.order) << c.name << " " << c.position;
        EXPECT_EQ(storedNames(), c.order) << c.name << " " << c.position;
    }
}

TEST_F(BookmarkHandlerTest, RemoveDeletesTheNamedOrTheFirstEntry) {
    for (const char* name : {"A", "B", "C"})
        favorites.add(bookmarkFor(name));
    favorites.remove("b");
    favorites.remove("Nowhere");
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"A", "C"}));
    // A null name removes the first entry. The second call below takes the last one, C, which also
    // deletes the stored value, and the third finds an empty list and does nothing.
    favorites.remove(nullptr);
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"C"}));
    favorites.remove(nullptr);
    favorites.remove(nullptr);
    EXPECT_TRUE(favorites.load().empty());
    EXPECT_FALSE(userHiveValueExists(kKey, "bookmarks"));
}

// The old list goes first, then the entries are added one by one with add()'s numbering, so "new"
// after "New" becomes "new1". An incomplete entry throws in the middle: what came before it is
// kept and saved, what follows is not added, and the former list does not come back.
TEST_F(BookmarkHandlerTest, ReplaceAllAddsEachEntryAndStopsAtAnIncompleteOne) {
    favorites.add(bookmarkFor("Old"));
    favorites.replaceAll({bookmarkFor("New"), bookmarkFor("new"), bookmarkFor("Other")});
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"New", "new1", "Other"}));

    EXPECT_THROW(
        favorites.replaceAll({bookmarkFor("First"), bookmarkFor("Broken", ""), bookmarkFor("Never")}), Ezo);
    EXPECT_EQ(namesOf(favorites.load()), std::vector<std::string>{"First"});
    EXPECT_EQ(storedNames(), std::vector<std::string>{"First"});
}

} // namespace
