/*
 * Checks a table from numeric ids to UTF-16 texts: how rows are parsed, which are rejected, where
 * long texts are cut, and which table serves as the resource module. Tables are mostly built with
 * fromText, which adds one message per bad row to an optional list, and read back through wide.
 * The compiled-in table is compared with its data file row by row.
 */
#include "platform/system/StringTable.h"
#include "fixtures/SourceTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::StringTable;

// Loads a text that must exist. The output starts as "junk", so a load that reports success
// without writing anything still fails the caller's comparison.
std::u16string wide(const StringTable& table, uint32_t id) {
    std::u16string out = u"junk";
    EXPECT_TRUE(table.loadWide(id, out)) << id;
    return out;
}

TEST(StringTable, ReadsRowsCommentsEscapesAndLineEnds) {
    std::vector<std::string> problems;
    // Row 2 holds the three known escapes and then \x, which is unknown and keeps its backslash.
    // Row 4 has an empty text but still counts as a row. Id 65535 before 6 shows that ids need not
    // ascend.
    auto table = StringTable::fromText("# comment\n"
                                       "\n"
                                       "1\tplain\n"
                                       "2\ta\\nb\\tc\\\\d\\x\n"
                                       "3\tcrlf\r\n"
                                       "4\t\n"
                                       "5\tCaf\xC3\xA9 \xC2\xA7 \xF0\x9F\x98\x80\n"
                                       "65535\tlast\n"
                                       "6\tno line feed",
                                       &problems);
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(table->size(), 7u);
    EXPECT_EQ(wide(*table, 1), u"plain");
    EXPECT_EQ(wide(*table, 2), u"a\nb\tc\\d\\x");
    EXPECT_EQ(wide(*table, 3), u"crlf");
    EXPECT_EQ(wide(*table, 4), u"");
    EXPECT_EQ(wide(*table, 5), u"Caf\u00E9 \u00A7 \U0001F600");
    EXPECT_EQ(wide(*table, 65535), u"last");
    EXPECT_EQ(wide(*table, 6), u"no line feed");
    // A failed load empties the output instead of leaving the old text in it.
    std::u16string out = u"junk";
    EXPECT_FALSE(table->loadWide(7, out));
    EXPECT_TRUE(out.empty());
}

TEST(StringTable, MalformedRowsAreSkippedAndReported) {
    std::vector<std::string> problems;
    // Seven of the nine rows are bad, and each gives one problem. The first row of a repeated id
    // wins. The id of twenty digits does not fit 64 bits either, so it must not wrap round into
    // the valid range.
    auto table = StringTable::fromText("1\tfirst\n"
                                       "1\tduplicate\n"
                                       "2 no tab\n"
                                       "\tno id\n"
                                       "x3\tnot a number\n"
                                       "65536\tout of range\n"
                                       "99999999999999999999\tfar out of range\n"
                                       "4\tbad \xC3 UTF-8\n"
                                       "5\tgood\n",
                                       &problems);
    EXPECT_EQ(problems.size(), 7u);
    EXPECT_EQ(table->size(), 2u);
    EXPECT_EQ(wide(*table, 1), u"first");
    EXPECT_EQ(wide(*table, 5), u"good");
    EXPECT_FALSE(table->contains(4));
}

TEST(StringTable, LongTextsAreCutWithoutSplittingAPair) {
    // 2046 units, then a pair: the pair would need units 2047 and 2048.
    std::string text(2046, 'a');
    // These four bytes become two units, 2048 in all. The limit is 2047, and cutting there would
    // leave half a pair, so the text ends at 2046.
    text += "\xF0\x9F\x98\x80";
    // Row 2 fits the limit exactly and stays whole; row 3 loses everything after unit 2047.
    auto table = StringTable::fromText("1\t" + text + "\n2\t" + std::string(2047, 'b') + "\n3\t" +
                                       std::string(4000, 'c') + "\n");
    EXPECT_EQ(wide(*table, 1), std::u16string(2046, u'a'));
    EXPECT_EQ(wide(*table, 2), std::u16string(2047, u'b'));
    EXPECT_EQ(wide(*table, 3), std::u16string(2047, u'c'));
}

TEST(StringTable, FileLoadsAndMissingFileIsNull) {
    // A missing file gives null, which callers can tell from a table without rows.
    EXPECT_EQ(StringTable::fromFile(sourcetree::folder() + "/data/no-such-table.txt"), nullptr);
}

// The compiled-in table is the data file, and the data file is well formed.
TEST(StringTable, ProgramTableIsTheDataFile) {
    std::vector<std::string> problems;
    auto file = StringTable::fromFile(sourcetree::folder() + "/data/stringtable-1033.txt", &problems);
    ASSERT_NE(file, nullptr);
    for (const std::string& p : problems)
        ADD_FAILURE() << "data/stringtable-1033.txt " << p;
    const StringTable& program = StringTable::program();
    EXPECT_EQ(&program, &StringTable::program());
    // Equal sizes, together with the loop below finding every id of the file in the program, leave
    // no room for an extra row in the program's table.
    EXPECT_EQ(program.size(), file->size());
    EXPECT_GT(program.size(), 0u);
    for (uint32_t id = 0; id <= StringTable::maxId; ++id) {
        if (!file->contains(id))
            continue;
        std::u16string a;
        std::u16string b;
        ASSERT_TRUE(program.loadWide(id, a)) << id;
        file->loadWide(id, b);
        ASSERT_EQ(a, b) << id;
    }
    EXPECT_EQ(wide(program, 48038), u"Setting up tunnels...");
}

TEST(StringTable, ResourceModuleDefaultsToTheProgram) {
    auto table = StringTable::fromText("1\tx\n");
    EXPECT_EQ(&StringTable::resourceModule(), &StringTable::program());
    // The module is set by plain pointer and the test still owns the table, so it has to be reset
    // to null before the table is destroyed.
    StringTable::setResourceModule(table.get());
    EXPECT_EQ(&StringTable::resourceModule(), table.get());
    StringTable::setResourceModule(nullptr);
    EXPECT_EQ(&StringTable::resourceModule(), &StringTable::program());
    EXPECT_EQ(&StringTable::orProgram(table.get()), table.get());
    EXPECT_EQ(&StringTable::orProgram(nullptr), &StringTable::program());
}

} // namespace
