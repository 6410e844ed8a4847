// test-label: unit
#include "driver/kshim/pool/KPool.h"
#include "driver/tdi/lists/ObjectList.h"
#include "driver/tdi/pending/PendingIrpObject.h"
#include "support/LoadedGlobals.h"

#include <gtest/gtest.h>

#include <vector>

namespace zoclient::test {
namespace {

// Follows held requests from the pending list to their release. Handing a request out only marks
// it, so it stays in the list until a caller removes its holder under the lock and then, without
// the lock, resumes or releases it. The tests cover the order of handing out, the numbering of
// requests, running out of pool, and the spare list that keeps released holders for reuse.
TEST(PendingIrp, NewestUnansweredRequestIsHandedOutFirst) {
    LoadedGlobals loaded;
    DriverGlobals* g = loaded.globals.get();
    ObjectHolder* older = loaded.hold(0x0A000005, 80);
    ObjectHolder* newer = loaded.hold(0x0A000006, 443);
    loaded.lock();
    PendingIrpObject* first = take_request_not_sent_to_tunnel(g);
    PendingIrpObject* second = take_request_not_sent_to_tunnel(g);
    // Both requests are still in the list but already marked, so a third take finds none.
    PendingIrpObject* none = take_request_not_sent_to_tunnel(g);
    loaded.unlock();
    EXPECT_EQ(first, newer->object_);
    EXPECT_EQ(first->request_id, 2u);
    EXPECT_EQ(first->remote_port, 443);
    EXPECT_EQ(second, older->object_);
    EXPECT_EQ(second->request_id, 1u);
    EXPECT_EQ(none, nullptr);
    for (ObjectHolder* holder : {older, newer}) {
        loaded.lock();
        remove_holder(g->pending_list, holder);
        loaded.unlock();
        recordContinuation(g, holder);
    }
    EXPECT_EQ(resumedRequests().size(), 2u);
}

TEST(PendingIrp, CleanerHolderIsPassedOverWhenHandingOut) {
    LoadedGlobals loaded;
    DriverGlobals* g = loaded.globals.get();
    ObjectHolder* held = loaded.hold(1, 1);
    loaded.lock();
    g->g_got_control = 99;
    add_holder(g->pending_list, g->cleaner_holder); // newest: the cleaner stands at the tail
    EXPECT_EQ(take_request_not_sent_to_tunnel(g), held->object_);
    // Only unlinked, not released: this holder belongs to the globals, while the held request is
    // released below.
    remove_holder(g->pending_list, g->cleaner_holder);
    remove_holder(g->pending_list, held);
    loaded.unlock();
    releasePendingIrpHolder(g, held);
}

TEST(PendingIrp, RequestIdsSkipZeroWhenTheyWrap) {
    LoadedGlobals loaded;
    DriverGlobals* g = loaded.globals.get();
    // An id is taken before the counter moves on. The first request gets 0xFFFFFFFF, the counter
    // wraps to 0, which is skipped, and the next two get 1 and 2.
    g->request_id_counter = 0xFFFFFFFF;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i) {
        ObjectHolder* holder = loaded.hold(1, 1);
        ids.push_back(static_cast<PendingIrpObject*>(holder->object_)->request_id);
        loaded.lock();
        remove_holder(g->pending_list, holder);
        loaded.unlock();
        releasePendingIrpHolder(g, holder);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{0xFFFFFFFF, 1, 2}));
}

TEST(PendingIrp, NoPoolForAHolderOrItsObjectLeaksNothing) {
    LoadedGlobals loaded;
    // Holding a request takes two allocations, the holder and its object; each round fails one of
    // them.
    for (uint64_t k = 1; k <= 2; ++k) {
        const uint64_t before = kshim::KPool::instance().bytesUnder(DRIVER_POOL_TAG);
        kshim::KPool::instance().failAllocation(k);
        EXPECT_EQ(loaded.hold(1, 1), nullptr) << k;
        EXPECT_EQ(kshim::KPool::instance().bytesUnder(DRIVER_POOL_TAG), before);
    }
    EXPECT_EQ(loaded.globals->request_id_counter, 1u); // no id drawn for a request not held
}

TEST(PendingIrp, ObjectWithoutDestroyMarkGoesBackToTheSpareListAndIsReused) {
    LoadedGlobals loaded;
    DriverGlobals* g = loaded.globals.get();
    ObjectHolder* holder = loaded.hold(7, 7);
    auto* object = static_cast<PendingIrpObject*>(holder->object_);
    // Clears the mark that would have the object destroyed, so the release below puts the holder
    // and its object on the spare list.
    object->status_ = 0;
    loaded.lock();
    remove_holder(g->pending_list, holder);
    loaded.unlock();
    releasePendingIrpHolder(g, holder);
    EXPECT_EQ(g->spare_list->count, 1u);
    ObjectHolder* again = loaded.hold(8, 8);
    // The same holder comes back with the same object, so the fields checked next must have been
    // set afresh for the new request.
    EXPECT_EQ(again, holder);
    EXPECT_EQ(object->remote_address, 8u);
    EXPECT_EQ(object->status_, 0u);
    EXPECT_FALSE(object->handed_out);
    EXPECT_EQ(g->spare_list->count, 0u);
    loaded.lock();
    remove_holder(g->pending_list, again);
    loaded.unlock();
    // With the mark set again, the last release destroys the object instead of keeping it as a
    // spare.
    object->status_ = PIO_STATUS_DESTROY_AFTER_USE;
    releasePendingIrpHolder(g, again);
}

} // namespace
} // namespace zoclient::test
