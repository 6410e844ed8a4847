// test-label: unit
#include "driver/tdi/lists/ObjectList.h"
#include "driver/kshim/base/NtStatus.h"
#include "support/LoadedGlobals.h"

#include <gtest/gtest.h>

#include <vector>

namespace zoclient::test {
namespace {

// Walks an object list from its head and collects the keys, which the tests use to check order and
// numbering. The keys ascend along the list and are not given out twice, so a walk that remembers
// only a key can go on after its entry is gone. A null holder starts a walk at either end, and the
// tests hold the global lock while they touch a list.
std::vector<uint64_t> keysOf(ObjectList* list) {
    std::vector<uint64_t> keys;
    ObjectHolder* holder = nullptr;
    while (get_next_object(list, &holder) != nullptr)
        keys.push_back(holder->sequence);
    return keys;
}

TEST(ObjectList, KeysAscendWithGapsAndAStaleKeyGivesTheNextLarger) {
    LoadedGlobals loaded;
    ObjectList* list = loaded.globals->outgoing_tcp_list;
    int entries[3];
    loaded.lock();
    for (int& entry : entries)
        ASSERT_EQ(add_object(list, &entry, LIST_OBJECT_TYPE_OT_ENTRY), kshim::STATUS_SUCCESS);
    const std::vector<uint64_t> keys = keysOf(list);
    // add_object moves the key on by two, so three entries get 2, 4 and 6.
    EXPECT_EQ(keys, (std::vector<uint64_t>{2, 4, 6}));

    bool found = false;
    EXPECT_EQ(get_object(list, 4, &found)->object_, &entries[1]);
    EXPECT_TRUE(found);
    // The entry with key 4 is cleaned up; a walk that held key 4 goes on with the next one.
    delete_holder(list, find_holder_of(list, &entries[1]));
    ObjectHolder* next = get_object(list, 4, &found);
    EXPECT_FALSE(found);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->object_, &entries[2]);
    // Past the last key, 6, there is nothing larger to give; key 0 lies before the first and gives
    // 2.
    EXPECT_EQ(get_object(list, 7, &found), nullptr);
    EXPECT_EQ(get_object(list, 0, &found)->sequence, 2u);

    ObjectHolder* back = nullptr;
    EXPECT_EQ(get_previous_object(list, &back)->object_, &entries[2]);
    EXPECT_EQ(get_previous_object(list, &back)->object_, &entries[0]);
    EXPECT_EQ(get_previous_object(list, &back), nullptr);
    EXPECT_EQ(list->count, 2u);
    loaded.unlock();
}

TEST(ObjectList, HolderMovedToTheTailTakesANewKey) {
    LoadedGlobals loaded;
    ObjectList* list = loaded.globals->incoming_udp_list;
    int a, b;
    loaded.lock();
    add_object(list, &a, LIST_OBJECT_TYPE_OT_ENTRY);
    add_object(list, &b, LIST_OBJECT_TYPE_OT_ENTRY);
    ObjectHolder* first = get_first_object(list);
    // Unlinks without freeing, so the same holder can go back in.
    remove_holder(list, first);
    add_holder(list, first);
    // The keys were 2 and 4. add_holder draws one number, so the moved holder gets 5 and stands
    // behind 4.
    EXPECT_EQ(keysOf(list), (std::vector<uint64_t>{4, 5}));
    EXPECT_EQ(list->first_->object_, &b);
    EXPECT_EQ(list->last->object_, &a);
    loaded.unlock();
}

} // namespace
} // namespace zoclient::test
