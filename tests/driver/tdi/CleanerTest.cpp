// test-label: unit
#include "driver/tdi/pending/Cleaner.h"
#include "driver/tdi/core/TimerObject.h"
#include "driver/tdi/lists/ObjectList.h"
#include "support/LoadedGlobals.h"

#include <gtest/gtest.h>

namespace zoclient::test {
namespace {

constexpr int64_t second = 10000000;

struct ControlledGlobals : LoadedGlobals {
    ControlledGlobals() {
        lock();
        globals->g_got_control = 4242;
        start_cleaner(globals.get());
        unlock();
    }
    ~ControlledGlobals() {
        lock();
        globals->g_got_control = 0;
        unlock();
        // Whatever is still held is released before the tables go.
        while (ObjectHolder* holder = firstHeld()) {
            lock();
            remove_holder(globals->pending_list, holder);
            unlock();
            releasePendingIrpHolder(globals.get(), holder);
        }
    }
    ObjectHolder* firstHeld() {
        for (ObjectHolder* holder = globals->pending_list->first_; holder != nullptr; holder = holder->next)
            if (holder->list_type_ == LIST_OBJECT_TYPE_PIO)
                return holder;
        return nullptr;
    }
    uint32_t idOf(ObjectHolder* holder) {
        return static_cast<PendingIrpObject*>(holder->object_)->request_id;
    }
};

TEST(Cleaner, GivesUpARequestAtTheSecondRunAfterItWasQueued) {
    ControlledGlobals loaded;
    loaded.advanceSeconds(29.9);
    const uint32_t justBefore = loaded.idOf(loaded.hold(1, 1));
    loaded.advanceSeconds(0.2); // the run at 30 s
    const uint32_t justAfter = loaded.idOf(loaded.hold(2, 2));
    EXPECT_TRUE(resumedRequests().empty());

    loaded.advanceSeconds(29.9); // up to the run at 60 s
    ASSERT_EQ(resumedRequests().size(), 1u);
    EXPECT_EQ(resumedRequests()[0].request_id, justBefore);
    EXPECT_TRUE(resumedRequests()[0].canceled);
    EXPECT_EQ(resumedRequests()[0].at, 60 * second); // about 30 s after it was queued

    loaded.advanceSeconds(30); // the run at 90 s
    ASSERT_EQ(resumedRequests().size(), 2u);
    EXPECT_EQ(resumedRequests()[1].request_id, justAfter);
    EXPECT_EQ(resumedRequests()[1].at, 90 * second);    // about 60 s after
    EXPECT_EQ(loaded.globals->pending_list->count, 1u); // only the cleaner's holder
}

TEST(Cleaner, WithoutAControllerItStopsSoThatTheNextActivationStartsIt) {
    ControlledGlobals loaded;
    DriverGlobals* g = loaded.globals.get();
    loaded.hold(3, 3);
    loaded.lock();
    g->g_got_control = 0; // the control device was closed
    loaded.unlock();
    loaded.advanceSeconds(30);
    EXPECT_TRUE(resumedRequests().empty()); // held until a new controller or an inactivation
    auto* timer = static_cast<TimerObject*>(g->cleaner_holder->object_);
    EXPECT_FALSE(timer->active);
    EXPECT_EQ(g->pending_list->count, 1u);

    loaded.lock();
    g->g_got_control = 5151;
    start_cleaner(g);
    loaded.unlock();
    EXPECT_TRUE(timer->active);
    loaded.advanceSeconds(30);
    ASSERT_EQ(resumedRequests().size(), 1u);
    EXPECT_TRUE(resumedRequests()[0].canceled);
}

} // namespace
} // namespace zoclient::test
