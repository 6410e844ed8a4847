/*
 * Checks how rows of a string table become entries of a message catalogue. The fixture writes a
 * small table file, opens it as a module and gives each test an empty catalogue; a loader then
 * reads a range of ids, splits each row into code, text, user text and help, and inserts the
 * result. The tests look at the entries, at the error for a refused insert and at the module left
 * selected. That selection is shared by the whole process, so the fixture resets it after each
 * test. The last tests use the program's own table and the process-wide catalogue.
 */
#include "base/ezo/CEzoResourceLoader.h"
#include "base/ezo/Ezo.h"
#include "base/ezo/EzoMessageCatalog.h"
#include "platform/system/StringTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Each row is an id, a tab and the string. Ids 100 to 102 show the separators, 103 to 105, 110 and
// 111 are malformed or carry no code, 106 and 107 share a code, and 200 lies just past the range
// that is loaded. In row 109 the file holds a backslash and an n, which the loaded text shows as a
// line feed.
const char* const testTable = "# a module of its own\n"
                              "100\t[7000001]Tech one\xC2\xA7User one#Help one\n"
                              "101\t[7000002]Only text\n"
                              "102\t[7000003]Tech && User#  Help  \n"
                              "103\t[abc]Not an entry\n"
                              "104\tPlain text\n"
                              "105\t[]Empty code\n"
                              "106\t[7000004]First id\n"
                              "107\t[7000004]Later id wins\n"
                              "108\t[7000005]\n"
                              "109\t[7000006]Two\\nlines \xC2\xA7 both\n"
                              "110\t[ 7000009]Blank inside\n"
                              "111\t[7000010\n"
                              "200\t[7000007]Outside the range\n";

class CEzoResourceLoaderTest : public testing::Test {
protected:
    // AMBREL_ROOT must be set, since a null from getenv cannot make a string. The stream is a
    // temporary, so the file is flushed and closed before fromFile reads it.
    void SetUp() override {
        const std::string path = std::string(std::getenv("AMBREL_ROOT")) + "/test-table.txt";
        std::ofstream(path, std::ios::binary) << testTable;
        table = platform::StringTable::fromFile(path);
        ASSERT_NE(table, nullptr);
    }
    // Loading leaves this table selected for the process. The reset runs before the members are
    // destroyed, so no later test sees a pointer to a dead table.
    void TearDown() override { platform::StringTable::setResourceModule(nullptr); }

    // Also requires that the entry is not replaceable, as table rows go in as fixed entries. A
    // failed ASSERT leaves only this helper, and the test goes on.
    void expectEntry(uint32_t code, const std::string& text, const std::string& userText,
                     const std::string& help) {
        EzoMessageEntry entry;
        ASSERT_TRUE(catalog->copyEntry(code, entry)) << code;
        EXPECT_EQ(entry.text, text) << code;
        EXPECT_EQ(entry.userText, userText) << code;
        EXPECT_EQ(entry.help, help) << code;
        EXPECT_FALSE(entry.replaceable) << code;
    }

    std::unique_ptr<platform::StringTable> table;
    std::unique_ptr<EzoMessageCatalog> catalog = std::make_unique<EzoMessageCatalog>();
};

TEST_F(CEzoResourceLoaderTest, LoadsTheEntriesOfTheGivenModule) {
    CEzoResourceLoader loader(*catalog);
    loader.LoadEzoMsg(table.get(), 100, 200, false);
    expectEntry(7000001, "Tech one", "User one", "Help one");
    // A row without a separator gives the same string as text and as user text.
    expectEntry(7000002, "Only text", "Only text", "");
    expectEntry(7000003, "Tech", "User", "Help");
    // Rows 106 and 107 both carry 7000004, and the higher id wins.
    expectEntry(7000004, "Later id wins", "Later id wins", "");
    expectEntry(7000006, "Two\nlines", "both", "");
    EXPECT_FALSE(catalog->contains(7000005)); // an empty text adds nothing
    EXPECT_FALSE(catalog->contains(7000007)); // the end id is excluded
    EXPECT_FALSE(catalog->contains(7000009));
    EXPECT_FALSE(catalog->contains(7000010));
    EXPECT_FALSE(catalog->contains(0)); // "[abc]" is no code 0
    EXPECT_TRUE(loader.getMessages().empty());
    EXPECT_EQ(&platform::StringTable::resourceModule(), table.get());
}

// Here row 108 is accepted with an empty text, although loading it adds no entry: the parser
// judges only the bracketed code. Id 999 is not in the table and is refused like a malformed row.
TEST_F(CEzoResourceLoaderTest, AnalyseTakesOnlyBracketedDecimalCodes) {
    CEzoResourceLoader loader(*catalog);
    loader.LoadStringTable(table.get(), 0, 0); // selects the module, reads nothing
    struct Case {
        uint32_t id;
        bool accepted;
        uint32_t code;
        const char* text;
    };
    for (const Case& c :
         {Case{100, true, 7000001, "Tech one\xC2\xA7User one#Help one"}, Case{108, true, 7000005, ""},
          Case{103, false, 0, ""}, Case{104, false, 0, ""}, Case{105, false, 0, ""}, Case{110, false, 0, ""},
          Case{111, false, 0, ""}, Case{999, false, 0, ""}}) {
        uint32_t code = 0;
        std::string text;
        EXPECT_EQ(loader.AnalyseEzoMsg(c.id, code, text), c.accepted) << c.id;
        if (c.accepted) {
            EXPECT_EQ(code, c.code) << c.id;
            EXPECT_EQ(text, c.text) << c.id;
        }
    }
}

// With the last argument true, a fixed entry is not overwritten. 7000001 is already in when
// 7000002 is refused, and 7000003 is not reached.
TEST_F(CEzoResourceLoaderTest, RefusedInsertStopsAndNamesTheCode) {
    ASSERT_TRUE(catalog->insert(7000002, "fixed", "fixed", "", false, false));
    CEzoResourceLoader loader(*catalog);
    try {
        loader.LoadEzoMsg(table.get(), 100, 200, true);
        FAIL() << "no error for a refused insert";
    } catch (const Ezo& e) {
        EXPECT_EQ(e.getCode(), 1030101u);
        EXPECT_STREQ(e.getDetails().find("code"), "7000002");
    }
    expectEntry(7000001, "Tech one", "User one", "Help one"); // codes go in ascending order
    EXPECT_EQ(catalog->getText(7000002), "fixed");
    EXPECT_FALSE(catalog->contains(7000003));
    EXPECT_TRUE(loader.getMessages().empty());
}

// Same start as the refused insert, but the last argument is false, so the fixed entry gives way
// and nothing is thrown.
TEST_F(CEzoResourceLoaderTest, WithoutKeepFixedTheTableReplacesEntries) {
    ASSERT_TRUE(catalog->insert(7000002, "fixed", "fixed", "", false, false));
    CEzoResourceLoader(*catalog).LoadEzoMsg(table.get(), 100, 200, false);
    EXPECT_EQ(catalog->getText(7000002), "Only text");
}

// A null module selects the program's own table.
TEST_F(CEzoResourceLoaderTest, TheProgramsOwnTableHoldsTheQuotedRows) {
    CEzoResourceLoader(*catalog).LoadEzoMsg(nullptr, 1, 65535, false);
    EXPECT_EQ(catalog->getText(0), "Ok");
    EXPECT_EQ(catalog->getText(1234), "Unknown error");
    EzoMessageEntry entry;
    ASSERT_TRUE(catalog->copyEntry(5030001, entry));
    EXPECT_EQ(entry.text, "Invalid protocol specified in host-param");
    EXPECT_EQ(entry.userText, "Could not load configuration");
    EXPECT_FALSE(entry.help.empty());
}

// A loader built without a catalogue fills the one Ezo takes its texts from. These entries stay
// for later tests in the same process.
TEST(CEzoResourceLoader, DefaultLoaderFillsTheProcessCatalogue) {
    CEzoResourceLoader().LoadEzoMsg(nullptr, 1, 65535, false);
    EXPECT_EQ(Ezo(5030001).getUserMessage(false), "Could not load configuration");
    EXPECT_EQ(Ezo(0).toString(), "0 Ok");
}

// The input is UTF-16: U+00E9 becomes two bytes and U+20AC three.
TEST(CEzoResourceLoader, ToNarrowGivesUtf8) {
    EXPECT_EQ(CEzoResourceLoader::ToNarrow(u"Caf\u00E9 \u00A7 \u20AC"), "Caf\xC3\xA9 \xC2\xA7 \xE2\x82\xAC");
    EXPECT_EQ(CEzoResourceLoader::ToNarrow(u""), "");
}

} // namespace
