/*
 * Exercises a small string type and an ordered list of key and value pairs built on it. Pairs keep
 * the order in which they were added, keys may repeat, and lookup and removal by key ignore ASCII
 * case. Most tests flatten the list into a vector through its iterator and compare that, so a
 * broken link shows as a missing or misplaced pair. Adding after a removal is tested repeatedly,
 * because the end of the list must stay right when its last node goes.
 */
#include "base/text/SlimStringMapper.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Uses the stored lengths and not the terminators, so values with a NUL inside are compared in
// full. The iterator signals the end with a null pair.
Pairs pairsOf(const SlimStringMapper& mapper) {
    Pairs out;
    SlimStringMapper::Iterator it = mapper.begin();
    while (const SlimStringMapper::Pair* pair = it.next()) {
        out.emplace_back(std::string(pair->key.getData(), static_cast<size_t>(pair->key.getLength())),
                         std::string(pair->value.getData(), static_cast<size_t>(pair->value.getLength())));
    }
    return out;
}

TEST(SlimString, CopiesBytesWithInnerNulAndTerminates) {
    const char bytes[] = {'a', '\0', 'b'};
    SlimString s(bytes, 3);
    ASSERT_EQ(s.getLength(), 3);
    EXPECT_EQ(std::string(s.getData(), 3), std::string(bytes, 3));
    // The terminator sits just behind the counted bytes, so plain text can be used as a C string.
    EXPECT_EQ(s.getData()[3], '\0');
    SlimString copy(s);
    EXPECT_NE(copy.getData(), s.getData());
    EXPECT_EQ(std::string(copy.getData(), 3), std::string(bytes, 3));
}

// Null stays distinct from an empty text, and copying keeps that difference.
TEST(SlimString, NullTextHoldsNullData) {
    SlimString s(static_cast<const char*>(nullptr));
    EXPECT_TRUE(s.isNull());
    EXPECT_EQ(s.getLength(), 0);
    SlimString copy = s;
    EXPECT_TRUE(copy.isNull());
}

TEST(SlimStringMapper, KeepsOrderAndRepeatedKeys) {
    SlimStringMapper m;
    m.add("host", "a");
    m.add("port", "1");
    m.add("host", "b");
    EXPECT_EQ(m.getCount(), 3);
    EXPECT_EQ(pairsOf(m), (Pairs{{"host", "a"}, {"port", "1"}, {"host", "b"}}));
}

// With a repeated key the first pair added wins. A missing key gives "" and not null, so the
// result can be used directly, but it looks the same as a key with an empty value.
TEST(SlimStringMapper, FindIgnoresAsciiCaseAndGivesEmptyTextWhenMissing) {
    SlimStringMapper m;
    m.add("Host", "first");
    m.add("HOST", "second");
    EXPECT_STREQ(m.find("hOsT"), "first");
    const char* missing = m.find("port");
    ASSERT_NE(missing, nullptr);
    EXPECT_STREQ(missing, "");
    EXPECT_STREQ(m.find(nullptr), "");
    EXPECT_STREQ(m.find("Hos"), ""); // a prefix is not the key
}

TEST(SlimStringMapper, RemoveTakesEveryPairOfTheKey) {
    SlimStringMapper m;
    m.add("a", "1");
    m.add("B", "2");
    m.add("b", "3");
    m.add("c", "4");
    // "B" and "b" are neighbours and both match, so the walk must go on correctly after unlinking
    // a node.
    m.remove("b");
    EXPECT_EQ(m.getCount(), 2);
    EXPECT_EQ(pairsOf(m), (Pairs{{"a", "1"}, {"c", "4"}}));
    m.remove("zz");
    EXPECT_EQ(m.getCount(), 2);
    m.remove("c"); // the last pair: the next one added follows "a"
    m.add("d", "5");
    EXPECT_EQ(pairsOf(m), (Pairs{{"a", "1"}, {"d", "5"}}));
    m.remove("a");
    m.remove("d");
    // The list is empty at this point, so this pair must become both its head and its end.
    m.add("e", "6");
    EXPECT_EQ(pairsOf(m), (Pairs{{"e", "6"}}));
}

TEST(SlimStringMapper, ByteFormKeepsLengths) {
    SlimStringMapper m;
    // Only the first 3 bytes of the key are taken, and the NUL inside the value counts as content.
    m.add("key-ignored", 3, "v\0w", 3);
    ASSERT_EQ(m.getCount(), 1);
    EXPECT_EQ(pairsOf(m), (Pairs{{"key", std::string("v\0w", 3)}}));
}

TEST(SlimStringMapper, CopyAndAssignmentAreDeepAndOrdered) {
    SlimStringMapper m;
    m.add("k", "1");
    m.add("k", "2");
    // Passed as a C string, so the value ends at the inner NUL and "x" is stored.
    m.add("j", std::string("x\0y", 3).c_str());
    SlimStringMapper copy(m);
    SlimStringMapper assigned;
    assigned.add("old", "gone");
    assigned = m;
    // Emptying the source first would expose copies that still shared its nodes.
    m.clear();
    EXPECT_EQ(m.getCount(), 0);
    EXPECT_EQ(pairsOf(copy), (Pairs{{"k", "1"}, {"k", "2"}, {"j", "x"}}));
    EXPECT_EQ(pairsOf(assigned), pairsOf(copy));
    EXPECT_EQ(assigned.getCount(), 3);
}

TEST(SlimStringMapper, SelfAssignmentKeepsThePairs) {
    SlimStringMapper m;
    m.add("k", "v");
    SlimStringMapper& same = m;
    // An assignment that cleared the target before reading the source would lose the pair here.
    m = same;
    EXPECT_EQ(pairsOf(m), (Pairs{{"k", "v"}}));
}

TEST(SlimStringMapper, RemoveNodeCanKeepThePair) {
    SlimStringMapper m;
    m.add("a", "1");
    m.add("b", "2");
    m.add("c", "3");
    SlimStringMapper::Node* middle = m.getHead()->next;
    // With true the node goes but its pair is handed to the caller, who must delete it; with false
    // the pair goes as well and the result is null.
    SlimStringMapper::Pair* kept = m.removeNode(middle, true);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::string(kept->key.getData()), "b");
    delete kept;
    EXPECT_EQ(m.getCount(), 2);
    EXPECT_EQ(pairsOf(m), (Pairs{{"a", "1"}, {"c", "3"}}));
    EXPECT_EQ(m.removeNode(m.getHead(), false), nullptr);
    EXPECT_EQ(pairsOf(m), (Pairs{{"c", "3"}}));
    delete m.removeNode(m.getHead(), true); // the last node
    m.add("d", "4");
    m.add("e", "5");
    // Removes the last node, so "f" must be linked behind "d".
    m.removeNode(m.getHead()->next, false);
    m.add("f", "6");
    EXPECT_EQ(pairsOf(m), (Pairs{{"d", "4"}, {"f", "6"}}));

    SlimStringMapper other;
    other.add("x", "y");
    EXPECT_EQ(m.removeNode(other.getHead(), false), nullptr); // not ours: nothing happens
    EXPECT_EQ(m.getCount(), 2);
    EXPECT_EQ(other.getCount(), 1);
}

} // namespace
