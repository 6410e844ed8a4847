// test-label: unit
#include "app/main/SessionWorker.h"
#include "app/main/support/Gate.h"
#include "base/ezo/Ezo.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Submits small jobs to a SessionWorker and checks their order, the queue bound, a stop that times
// out and a job that throws. Gates hold a job in place where a test needs the worker to be busy.
// Each test ends the worker with stop, whose result tells whether the jobs finished within the
// given time; after a true result the tests read what the jobs wrote.
TEST(SessionWorker, JobsRunOneAtATimeInTheirOrderAndTheLastOneAfterThem) {
    SessionWorker worker;
    std::mutex lock;
    std::vector<int> order;
    const std::thread::id testThread = std::this_thread::get_id();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(worker.submit([&, i] {
            EXPECT_NE(std::this_thread::get_id(), testThread);
            std::lock_guard<std::mutex> guard(lock);
            order.push_back(i);
        }));
    }
    EXPECT_TRUE(worker.stop(10000, [&] {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(99);
    }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
    EXPECT_FALSE(worker.submit([] {}));
}

TEST(SessionWorker, AJobBeyondTheBoundIsRefused) {
    SessionWorker worker;
    Gate door;
    // Keeps the worker busy, so that the submissions below pile up. The gate is captured by
    // reference, so the job has to end before the test returns.
    ASSERT_TRUE(worker.submit([&door] { door.wait(); }));
    // The first job may still wait in the queue or already run.
    size_t accepted = 0;
    while (worker.submit([] {}))
        ++accepted;
    // If the first job still waits in the queue it takes one place, which leaves kQueueBound - 1;
    // if it already runs, all kQueueBound places are free.
    EXPECT_GE(accepted, SessionWorker::kQueueBound - 1);
    EXPECT_LE(accepted, SessionWorker::kQueueBound);
    door.open();
    EXPECT_TRUE(worker.stop(10000));
    EXPECT_EQ(worker.pending(), 0u);
}

TEST(SessionWorker, AStopThatTimesOutLeavesTheRunningJobItsState) {
    // Shared, since the job outlives the worker: its captured copies keep both gates alive.
    auto door = std::make_shared<Gate>();
    auto finished = std::make_shared<Gate>();
    {
        SessionWorker worker;
        ASSERT_TRUE(worker.submit([door, finished] {
            door->wait();
            finished->open();
        }));
        EXPECT_FALSE(worker.stop(20));
    }
    // The job still runs on its own thread after the worker is gone, and finds what it holds.
    door->open();
    EXPECT_TRUE(finished->wait());
}

TEST(SessionWorker, AFailingJobDoesNotStopTheOthers) {
    SessionWorker worker;
    std::atomic<int> ran{0};
    // The exception has to be caught on the worker's thread, as one that leaves a thread function
    // ends the whole process.
    ASSERT_TRUE(worker.submit([] { throw Ezo(5030183); }));
    ASSERT_TRUE(worker.submit([&ran] { ++ran; }));
    EXPECT_TRUE(worker.stop(10000));
    EXPECT_EQ(ran, 1);
}

} // namespace
