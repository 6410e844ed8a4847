#include "session/stores/BookmarkHandler.h"

#include "fixtures/process/ScopedAmbrelRoot.h"
#include "session/support/BookmarkTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::set<std::string> names(const std::vector<Bookmark>& list) {
    std::set<std::string> result;
    for (const Bookmark& entry : list)
        result.insert(entry.displayName);
    return result;
}

// The user adds favorites while a load updates another list, both on the same handler: no entry
// may be lost, in memory or in the registry, and no two may get the same name.
TEST(BookmarkConcurrencyTest, TwoThreadsAddingAtOnceLoseNothing) {
    ScopedAmbrelRoot root;
    BookmarkHandler favorites;
    constexpr int kPerThread = 60;
    auto addMany = [&favorites](const std::string& prefix) {
        for (int i = 0; i < kPerThread; ++i) {
            favorites.add(bookmarkFor(i % 2 == 0 ? "Office" : prefix + std::to_string(i), prefix));
            favorites.contains("Office");
        }
    };
    std::thread first(addMany, "first");
    std::thread second(addMany, "second");
    first.join();
    second.join();

    const std::set<std::string> inMemory = names(favorites.load());
    EXPECT_EQ(inMemory.size(), 2u * kPerThread);
    EXPECT_EQ(favorites.load().size(), 2u * kPerThread);
    BookmarkHandler fresh;
    EXPECT_EQ(names(fresh.load()), inMemory);
    EXPECT_EQ(fresh.load().size(), 2u * kPerThread);
}

} // namespace
