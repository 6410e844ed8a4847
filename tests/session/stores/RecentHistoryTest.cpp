/*
 * Checks the list of recently used sessions: at most fifteen entries, oldest first, saved in the
 * registry value "history". add() appends an entry, and recordUse() also takes out an earlier
 * entry of the same name, so a session used again moves to the end. New handlers read the list
 * back to show that it was saved in that form.
 */
#include "session/stores/RecentHistoryHandler.h"

#include "fixtures/process/ScopedAmbrelRoot.h"
#include "fixtures/process/UserHiveValue.h"
#include "session/support/BookmarkTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Only name and time differ between visits; the configuration is always "staff".
Bookmark visit(const std::string& name, std::int64_t accesstime) {
    return bookmarkFor(name, "staff", accesstime);
}

// Both ends are included, so range(2, 16) has fifteen names.
std::vector<std::string> range(int first, int last) {
    std::vector<std::string> result;
    for (int i = first; i <= last; ++i)
        result.push_back("Visit " + std::to_string(i));
    return result;
}

class RecentHistoryTest : public testing::Test {
protected:
    ScopedAmbrelRoot root;
    RecentHistoryHandler history;
};

TEST_F(RecentHistoryTest, KeepsTheFifteenNewestEntriesOldestFirst) {
    for (int i = 1; i <= 15; ++i)
        history.add(visit("Visit " + std::to_string(i), i));
    EXPECT_EQ(namesOf(history.load()), range(1, 15));
    // The sixteenth entry pushes out "Visit 1", the oldest.
    history.add(visit("Visit 16", 16));
    EXPECT_EQ(namesOf(history.load()), range(2, 16));
    RecentHistoryHandler fresh;
    EXPECT_EQ(namesOf(fresh.load()), range(2, 16));
    EXPECT_TRUE(userHiveValueExists("Software\\Tarnhollow\\Ambrel", "history"));
    EXPECT_FALSE(userHiveValueExists("Software\\Tarnhollow\\Ambrel", "bookmarks"));
}

TEST_F(RecentHistoryTest, ReusingAnEntryMovesItToTheEndWithItsNewTime) {
    for (int i = 1; i <= 15; ++i)
        history.recordUse(visit("Visit " + std::to_string(i), i));
    // Matches "Visit 3" ignoring case, and the new spelling replaces the old one. The count stays
    // at fifteen, so nothing is pushed out.
    history.recordUse(visit("VISIT 3", 100));
    std::vector<std::string> expected = range(1, 15);
    // Index 2 is "Visit 3".
    expected.erase(expected.begin() + 2);
    expected.push_back("VISIT 3");
    const std::vector<Bookmark> list = history.load();
    EXPECT_EQ(namesOf(list), expected);
    EXPECT_EQ(list.back().accesstime, 100);

    // A new name makes sixteen, so the first entry, "Visit 1", drops out.
    history.recordUse(visit("Visit 99", 101));
    expected.erase(expected.begin());
    expected.push_back("Visit 99");
    RecentHistoryHandler fresh;
    EXPECT_EQ(namesOf(fresh.load()), expected);
}

TEST_F(RecentHistoryTest, AConfigurationNamedLikeItemsStaysOneEntryOnItsPortAcrossStarts) {
    // Each start of the program records one more use of the same configuration.
    for (std::int64_t start = 1; start <= 3; ++start) {
        // The registry carries over from round to round, and a new handler takes the place of a
        // program start. If the name came back cut to "Work" with port 8443, the next use would
        // not match it and the list would grow to two entries.
        RecentHistoryHandler started;
        started.recordUse(visit("Work;port=8443", start));
        RecentHistoryHandler next;
        const std::vector<Bookmark> list = next.load();
        ASSERT_EQ(namesOf(list), std::vector<std::string>{"Work;port=8443"}) << "start " << start;
        EXPECT_EQ(list[0].port, 443);
        EXPECT_EQ(list[0].accesstime, start);
    }
}

} // namespace
