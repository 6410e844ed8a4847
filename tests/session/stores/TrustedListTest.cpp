/*
 * Checks the trusted lists both in memory and in the user registry values behind them. Tests write
 * or read a value directly and compare it with what the list answers, so changes in storage
 * format, case handling or load timing show up here. The last two tests cover the free functions:
 * a table for the built-in commands, then the process-wide lists, which are emptied again at the
 * end.
 */
#include "session/stores/TrustedList.h"
#include "session/stores/TrustedAccessPoints.h"
#include "session/stores/TrustedCommands.h"

#include "fixtures/process/ScopedAmbrelRoot.h"
#include "fixtures/process/UserHiveValue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr const char* kTrustedKey = "Software\\Tarnhollow\\Ambrel";

std::vector<std::string> entriesOf(TrustedList& list) {
    std::vector<std::string> out;
    list.get(out);
    return out;
}

class TrustedListTest : public testing::Test {
protected:
    // Declared before the list, so the root is in place when the list is built and still there
    // when it is destroyed.
    ScopedAmbrelRoot root;
    TrustedList list{"TrustedAccessPoints"};
};

TEST_F(TrustedListTest, StoresEntriesAsAMultiString) {
    list.add("ap.corp.test");
    list.add("Gateway.Corp.Test");
    std::uint32_t type = platform::REG_NONE;
    EXPECT_EQ(readUserHiveValue(kTrustedKey, "TrustedAccessPoints", &type),
              multiStringBytes({"ap.corp.test", "Gateway.Corp.Test"}));
    EXPECT_EQ(type, platform::REG_MULTI_SZ);
    EXPECT_TRUE(list.contains("GATEWAY.corp.test"));
    // A match needs the whole entry: the first label of a stored name is not enough, though letter
    // case is ignored.
    EXPECT_FALSE(list.contains("gateway"));
}

TEST_F(TrustedListTest, ReadsTheStoredEntriesOnFirstUse) {
    // The fixture has already built the list, so finding this value shows that loading waits for
    // the first call that needs the entries.
    ASSERT_TRUE(writeUserHiveValue(kTrustedKey, "TrustedAccessPoints", platform::REG_MULTI_SZ,
                                   multiStringBytes({"one.test", "two.test"})));
    EXPECT_TRUE(list.contains("TWO.test"));
    list.add("three.test");
    EXPECT_EQ(entriesOf(list), (std::vector<std::string>{"one.test", "two.test", "three.test"}));
}

TEST_F(TrustedListTest, DuplicatesAreKeptAndRemovedTogether) {
    list.add("ap.corp.test");
    list.add("other.test");
    list.add("AP.corp.test");
    EXPECT_EQ(entriesOf(list), (std::vector<std::string>{"ap.corp.test", "other.test", "AP.corp.test"}));
    // A third spelling removes both stored ones, since removal ignores case and does not stop at
    // the first match.
    list.remove("Ap.Corp.Test");
    EXPECT_EQ(readUserHiveValue(kTrustedKey, "TrustedAccessPoints"), multiStringBytes({"other.test"}));
    list.remove("nothing.test");
    EXPECT_EQ(entriesOf(list), std::vector<std::string>{"other.test"});
}

TEST_F(TrustedListTest, RemovingTheLastEntryDeletesTheValue) {
    list.add("ap.corp.test");
    ASSERT_TRUE(userHiveValueExists(kTrustedKey, "TrustedAccessPoints"));
    list.remove("ap.corp.test");
    EXPECT_FALSE(userHiveValueExists(kTrustedKey, "TrustedAccessPoints"));
    EXPECT_TRUE(entriesOf(list).empty());
}

TEST_F(TrustedListTest, SetBeforeAnyReadDoesNotReadTheStoredList) {
    ASSERT_TRUE(writeUserHiveValue(kTrustedKey, "TrustedAccessPoints", platform::REG_MULTI_SZ,
                                   multiStringBytes({"old.test"})));
    // As the first call on the list, set replaces the stored entries instead of merging with them.
    list.set({"new.test", "newer.test"});
    EXPECT_FALSE(list.contains("old.test"));
    EXPECT_TRUE(list.contains("new.test"));
    EXPECT_EQ(readUserHiveValue(kTrustedKey, "TrustedAccessPoints"),
              multiStringBytes({"new.test", "newer.test"}));
}

TEST_F(TrustedListTest, AnEmptyEntryDoesNotHideTheOnesAfterIt) {
    list.set({"first.test", "", "last.test"});
    // A second object has to load from the registry. In a REG_MULTI_SZ an empty string marks the
    // end, so a blank entry written as it stands could cut off last.test.
    TrustedList fresh("TrustedAccessPoints");
    EXPECT_EQ(entriesOf(fresh), (std::vector<std::string>{"first.test", "last.test"}));
}

TEST(TrustedCommandsTest, BuiltInCommands) {
    // Matching ignores case but is otherwise exact: one space before /e passes and two do not, and
    // a trailing comma passes while text after it fails. Of the drive names, B:, D: and Y: pass
    // while A: and Z: fail.
    const struct {
        const char* command;
        bool trusted;
    } cases[] = {
        {"outlook", true},
        {"OUTLOOK", true},
        {"outlook ", false},
        {"explorer", true},
        {"explorer /e", true},
        {"Explorer /E", true},
        {"explorer /e,", true},
        {"explorer  /e", false},
        {"explorer /e,x", false},
        {"B:", true},
        {"D:", true},
        {"y:", true},
        {"Y:", true},
        {"a:", false},
        {"A:", false},
        {"z:", false},
        {"Z:", false},
        {"D:\\", false},
        {"D", false},
        {"1:", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isBuiltInTrustedCommand(c.command), c.trusted) << '"' << c.command << '"';
}

// The program's own lists: the only test that uses them, since they live as long as the process.
TEST(TrustedCommandsTest, ProgramListsStoreUnderTheirValues) {
    ScopedAmbrelRoot root;
    // Z: is not built in, so it could be trusted below only if this stored value had been read.
    ASSERT_TRUE(
        writeUserHiveValue(kTrustedKey, "TrustedCommands", platform::REG_MULTI_SZ, multiStringBytes({"Z:"})));
    setTrustedCommands({"notepad.exe"});
    EXPECT_FALSE(isTrustedCommand("Z:"));
    EXPECT_TRUE(isTrustedCommand("D:"));
    EXPECT_TRUE(isTrustedCommand("NOTEPAD.EXE"));
    addTrustedCommand("a:");
    EXPECT_TRUE(isTrustedCommand("A:"));
    // D: is trusted yet absent here: built-in commands are not written to the user's value.
    EXPECT_EQ(readUserHiveValue(kTrustedKey, "TrustedCommands"), multiStringBytes({"notepad.exe", "a:"}));
    removeTrustedCommand("notepad.exe");
    removeTrustedCommand("a:");
    // Filled beforehand to show that the call replaces the vector's contents rather than
    // appending.
    std::vector<std::string> commands{"left over"};
    getTrustedCommands(commands);
    EXPECT_TRUE(commands.empty());
    EXPECT_FALSE(userHiveValueExists(kTrustedKey, "TrustedCommands"));

    addTrustedAccessPoint("ap.corp.test");
    addTrustedAccessPoint("ap.corp.test");
    EXPECT_TRUE(isTrustedAccessPoint("AP.CORP.TEST"));
    EXPECT_EQ(readUserHiveValue(kTrustedKey, "TrustedAccessPoints"),
              multiStringBytes({"ap.corp.test", "ap.corp.test"}));
    removeTrustedAccessPoint("ap.corp.test");
    EXPECT_FALSE(isTrustedAccessPoint("ap.corp.test"));
    EXPECT_FALSE(userHiveValueExists(kTrustedKey, "TrustedAccessPoints"));
}

} // namespace
