// test-label: unit
#include "driver/kshim/base/DebugLog.h"

#include <gtest/gtest.h>

#include <string>

namespace kshim::test {
namespace {

TEST(DebugLog, CapturesEachPrintFormatted) {
    // The log is shared by the whole process, so what earlier code printed has to go before lines
    // are counted.
    DebugLog::clear();
    DbgPrint("<%s - %s> <%s:(%d)>: ********* ASSERT ********** %s\n", "TMP", "DASSERT", "ot_free", 42,
             "list->first_ == NULL");
    // A print without a line break is still an entry of its own; entries follow the calls, not the
    // lines of text.
    DbgPrint("plain");
    const auto lines = DebugLog::lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "<TMP - DASSERT> <ot_free:(42)>: ********* ASSERT ********** list->first_ == NULL\n");
    EXPECT_TRUE(DebugLog::contains("list->first_ == NULL"));
    EXPECT_FALSE(DebugLog::contains("absent"));
    DebugLog::clear();
    EXPECT_TRUE(DebugLog::lines().empty());
}

TEST(DebugLog, KeepsTheNewestEntriesWithinItsBound) {
    DebugLog::clear();
    // Prints the numbers 0 to maxEntries + 2. The oldest three, 0, 1 and 2, make room, so the
    // first entry left is "3" and three count as dropped.
    for (size_t i = 0; i < DebugLog::maxEntries + 3; ++i)
        DbgPrint("%zu", i);
    const auto lines = DebugLog::lines();
    ASSERT_EQ(lines.size(), DebugLog::maxEntries);
    EXPECT_EQ(lines.front(), "3");
    EXPECT_EQ(lines.back(), std::to_string(DebugLog::maxEntries + 2));
    EXPECT_EQ(DebugLog::dropped(), 3u);
    DebugLog::clear();
}

} // namespace
} // namespace kshim::test
