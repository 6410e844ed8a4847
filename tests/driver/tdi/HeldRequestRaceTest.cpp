// test-label: unit race
#include "driver/kshim/sync/KEvent.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/lists/ObjectList.h"
#include "driver/tdi/pending/Cleaner.h"
#include "driver/tdi/pending/PendingIrpObject.h"
#include "support/LoadedGlobals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zoclient::test {
namespace {

// Sets application threads, a controller thread and the cleaner against each other over one
// pending list and counts how often each request is resumed. Whoever unlinks a holder under the
// global lock owns it and calls its continuation after letting the lock go. The continuation notes
// the request id in these shared counters, which the test clears first and reads once the threads
// are joined.
std::mutex resumedMutex;
std::map<uint32_t, int> resumedCount;
std::atomic<int> resumedTotal{0};

void countingContinuation(DriverGlobals* globals, ObjectHolder* holder) {
    {
        std::lock_guard<std::mutex> lock(resumedMutex);
        ++resumedCount[static_cast<PendingIrpObject*>(holder->object_)->request_id];
    }
    // The id is read before this call because the release may free the object or put it up for
    // reuse. The total goes up last, so a full total means that the releases are done too.
    releasePendingIrpHolder(globals, holder);
    ++resumedTotal;
}

// Applications hold requests from four threads while a controller answers the newest ones and
// the cleaner gives up the rest: every request is resumed once, by one of them.
TEST(HeldRequestRace, EveryRequestIsResumedExactlyOnce) {
    resumedCount.clear();
    resumedTotal = 0;
    LoadedGlobals loaded;
    DriverGlobals* g = loaded.globals.get();
    loaded.lock();
    g->g_got_control = 4242;
    start_cleaner(g);
    loaded.unlock();
    auto* wakeController = new kshim::KEvent(kshim::SynchronizationEvent);
    constexpr int threads = 4;
    constexpr int perThread = 150;
    std::vector<std::thread> applications;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it. The rest is captured by reference
        // and outlives the threads, which are joined below.
        applications.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                acquire_global_lock(g);
                const PendingIrpRequest request{nullptr,
                                                nullptr,
                                                countingContinuation,
                                                PROTOCOL_UDP,
                                                PROTOCOL_DIRECTION_OUTGOING,
                                                static_cast<uint32_t>(t),
                                                53,
                                                0,
                                                0,
                                                static_cast<kshim::HANDLE>(100 + t)};
                ObjectHolder* holder = getFreePendingIrpHolder(g, request);
                ASSERT_NE(holder, nullptr);
                add_holder(g->pending_list, holder);
                release_global_lock(g);
                // Set after the holder is in the list, so that the woken controller can find it.
                kshim::KeSetEvent(wakeController, 0, false);
            }
        });
    }
    std::atomic<bool> stop{false};
    std::thread controller([&] {
        // Woken by the event the applications set, as the real controller is.
        while (!stop) {
            // A negative timeout is relative and counts units of 100 ns: 1,000,000 of them make
            // 0.1 s. The test sets stop without setting the event, so the timeout is what brings
            // the thread back to look at it.
            const kshim::LONGLONG tenthOfASecond = -1000000;
            kshim::KeWaitForSingleObject(wakeController, kshim::Executive, kshim::UserMode, false,
                                         &tenthOfASecond);
            // Several sets before one wait leave a synchronization event signalled just once, so
            // each wake-up drains the list until no request is left to answer.
            for (;;) {
                acquire_global_lock(g);
                PendingIrpObject* object = take_request_not_sent_to_tunnel(g);
                // Looked up under the same hold of the lock as the take, so the cleaner cannot
                // unlink the holder in between.
                ObjectHolder* answered =
                    object == nullptr ? nullptr : find_holder_of(g->pending_list, object);
                if (answered != nullptr) {
                    remove_holder(g->pending_list, answered);
                    object->decision = DECISION_ACCEPT;
                }
                release_global_lock(g);
                if (answered == nullptr)
                    break;
                // The holder is off the list by now and belongs to this thread alone, so the
                // continuation runs without the lock.
                object->continuation(g, answered);
            }
        }
    });
    for (std::thread& application : applications)
        application.join();
    // Cleaner runs until every request is resumed; bounded, so a lost request fails instead of hanging.
    for (int run = 0; run < 100 && resumedTotal < threads * perThread; ++run)
        loaded.advanceSeconds(30);
    stop = true;
    controller.join();
    // 4 threads with 150 requests each make 600. A total of 600 over 600 different ids leaves no
    // room for a lost or repeated one.
    EXPECT_EQ(resumedTotal.load(), threads * perThread);
    EXPECT_EQ(resumedCount.size(), static_cast<size_t>(threads * perThread));
    for (const auto& [id, count] : resumedCount)
        EXPECT_EQ(count, 1) << id;
    EXPECT_EQ(g->pending_list->count, 1u); // only the cleaner
    loaded.lock();
    g->g_got_control = 0;
    loaded.unlock();
    kshim::ObDereferenceObject(wakeController);
}

} // namespace
} // namespace zoclient::test
