// The tag list of a load order group: its byte form and the two edits the driver installer makes.
#include "sysint/driver/install/GroupOrderList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Tags = std::vector<uint32_t>;

TEST(GroupOrderList, BytesAreACountAndLittleEndianWords) {
    const std::string bytes("\x02\x00\x00\x00\x01\x00\x00\x00\x04\x03\x02\x01", 12);
    EXPECT_EQ(grouporder::decode(bytes), (Tags{1, 0x01020304}));
    EXPECT_EQ(grouporder::encode({1, 0x01020304}), bytes);
    // The count is written, not read: the words after it are the entries; a partial word is none.
    EXPECT_EQ(grouporder::decode(std::string("\x09\x00\x00\x00\x05\x00\x00\x00\x06\x00", 10)), Tags{5});
    EXPECT_EQ(grouporder::decode(std::string("\x01\x00", 2)), Tags{});
    EXPECT_EQ(grouporder::encode({}), std::string(4, '\0'));
}

TEST(GroupOrderList, TakingATagOutRemovesEveryEntryOfIt) {
    const struct {
        Tags before;
        uint32_t tag;
        Tags after;
    } cases[] = {
        {{1, 7, 2, 7, 7}, 7, {1, 2}},
        {{1, 2}, 7, {1, 2}},
        {{7}, 7, {}},
        {{}, 7, {}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(grouporder::without(row.before, row.tag), row.after)
            << ::testing::PrintToString(row.before);
}

TEST(GroupOrderList, TheOwnTagFollowsTcpipsOnce) {
    const struct {
        Tags before;
        Tags after;
    } cases[] = {
        // own tag 9, tcpip's tag 4
        {{1, 4, 2}, {1, 4, 9, 2}},       {{1, 2}, {1, 2, 4, 9}}, {{9, 1, 4, 9, 2, 9}, {1, 4, 9, 2}},
        {{4, 1, 4, 2}, {4, 1, 4, 9, 2}}, {{}, {4, 9}},           {{1, 4}, {1, 4, 9}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(grouporder::placedAfter(row.before, 9, 4), row.after)
            << ::testing::PrintToString(row.before);
}

} // namespace
