/*
 * Drives the message dispatcher from outside: first a loop that the test creates and runs on its
 * own thread, then the one that belongs to the program. A message is posted together with the
 * handler that will receive it, and the handlers write to a journal, a promise or a counter that
 * the test reads afterwards. Semaphores hold the dispatcher inside a job, so that the queue behind
 * it can be filled and inspected without timing. Jobs capture the test's locals by reference, so a
 * test must see its jobs finished before it returns.
 */
#include "base/objects/UserCommunication.h"
#include "base/ezo/Ezo.h"
#include "base/log/LogModule.h"
#include "base/log/Logger.h"
#include "base/objects/MultiReferencedObject.h"
#include "base/objects/Reference.h"
#include "base/objects/UserCommunicationLoop.h"
#include "base/threads/IThread.h"
#include "base/threads/PosixThreadFactory.h"
#include "base/threads/Semaphore.h"
#include "platform/process/NativeThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using usercomm::UserCommunicationLoop;

constexpr auto patience = std::chrono::seconds(30); // a guard against hanging, not a timing

// A job whose work is given by the test.
struct Job : MultiReferencedObject {
    explicit Job(std::function<void()> work) : work(std::move(work)) {}
    std::function<void()> work;

    // The queue knows the message only by its base type, so the handler casts it back. The cast
    // holds only when the message was posted together with the handler of its own class.
    static void handle(Reference<MultiReferencedObject>* message) {
        static_cast<Job*>(message->get())->work();
    }
};

// An alert: compared by code only, as the program's alerts are.
struct Alert : MultiReferencedObject {
    Alert(int code, std::function<void()> work) : code(code), work(std::move(work)) {}
    int code;
    std::function<void()> work;

    static void handle(Reference<MultiReferencedObject>* message) {
        static_cast<Alert*>(message->get())->work();
    }
    // Ignores work: a fresh alert with the same code counts as a duplicate even if it would do
    // something else.
    static bool isSame(Alert* queued, Alert* fresh) { return queued->code == fresh->code; }
};

// What the jobs did, in order, from any thread.
class Journal {
public:
    // Both lists grow under one lock, so the same index in entries and threads belongs to the same
    // call.
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> guard(mutex);
        entries.push_back(entry);
        threads.push_back(platform::NativeThread::currentId());
    }
    // Returns a copy, so the caller can compare it without the lock while jobs go on adding.
    std::vector<std::string> read() {
        std::lock_guard<std::mutex> guard(mutex);
        return entries;
    }
    std::vector<uint64_t> readThreads() {
        std::lock_guard<std::mutex> guard(mutex);
        return threads;
    }

private:
    std::mutex mutex;
    std::vector<std::string> entries;
    std::vector<uint64_t> threads;
};

// Keeps the lines the logger writes while it is installed; the logger owns the sink, the test
// the lines.
class LogCapture {
public:
    LogCapture() {
        // Remembered before the level is changed, because the destructor puts it back for the
        // tests that follow.
        previousLevel = Logger::getInstance()->getLevel();
        Logger::getInstance()->setLevel(LOG_LEVEL_ERROR);
        Logger::getInstance()->addModule("test-capture", new Sink(*this));
    }
    ~LogCapture() {
        // Puts null in the sink's place. The sink refers to the mutex and the lines of this
        // object, so it must not be written to once they are destroyed.
        Logger::getInstance()->addModule("test-capture", nullptr);
        Logger::getInstance()->setLevel(previousLevel);
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(mutex);
        return captured;
    }

private:
    struct Sink : LogModule {
        explicit Sink(LogCapture& capture) : capture(capture) {}
        void write(const std::string& line, unsigned) override {
            // The line may come from the dispatcher thread while the test reads the lines, so the
            // sink takes the capture's own mutex.
            std::lock_guard<std::mutex> guard(capture.mutex);
            capture.captured.push_back(line);
        }
        LogCapture& capture;
    };

    std::mutex mutex;
    std::vector<std::string> captured;
    unsigned previousLevel;
};

bool anyLineContains(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// A dispatcher of the test's own, on its own thread, stopped and joined at the end.
class DispatcherTest : public testing::Test {
protected:
    void SetUp() override {
        // The fixture keeps its own Reference to the loop, which it still needs for posting and
        // for the stop after the thread has been given the loop as its routine.
        thread = PosixThreadFactory().createThread(Reference<zo::soft::IThreadRoutine>(loop));
        ASSERT_TRUE(thread->start());
    }
    void TearDown() override {
        // The request has to come before the join, since the loop ends only when asked to. This
        // also runs after a SetUp that failed, hence the check of thread.
        loop->requestStop();
        if (thread)
            thread->join();
    }

    void post(std::function<void()> work) {
        loop->post(Reference<Job>(new Job(std::move(work))), &Job::handle);
    }
    // True when the alert was queued, false when one with the same code was there already. The
    // default work does nothing, for alerts that are expected to be dropped.
    bool postAlert(
        int code, std::function<void()> work = [] {}) {
        return loop->postUnique(Reference<Alert>(new Alert(code, std::move(work))), &Alert::handle,
                                &Alert::isSame);
    }
    // Returns once every job posted before has run, with the jobs queued as the last one ran
    // (itself included: a job stays queued while it runs).
    size_t drain() {
        std::promise<size_t> done;
        post([&] { done.set_value(loop->queuedJobs()); });
        // Taking the future after posting is fine: the promise keeps a value that the job may
        // already have set.
        std::future<size_t> seen = done.get_future();
        EXPECT_EQ(seen.wait_for(patience), std::future_status::ready);
        return seen.get();
    }

    Reference<UserCommunicationLoop> loop{new UserCommunicationLoop};
    Reference<zo::soft::IThread> thread;
    Journal journal;
};

TEST_F(DispatcherTest, JobsRunInPostingOrderOneAtATimeOnTheDispatcherThread) {
    Semaphore gate(0);
    post([&] { gate.wait(); }); // holds the loop so the three queue up behind it
    for (const char* name : {"first", "second", "third"})
        post([this, name] { journal.add(name); });
    // The gate job counts whether or not the dispatcher has picked it up yet, as a job stays
    // queued while it runs: 1 + 3 = 4.
    EXPECT_EQ(loop->queuedJobs(), 4u);
    gate.post();
    EXPECT_EQ(drain(), 1u) << "each job left the queue when it had run";
    EXPECT_EQ(journal.read(), (std::vector<std::string>{"first", "second", "third"}));
    const std::vector<uint64_t> threads = journal.readThreads();
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_EQ(threads[1], threads[2]);
    // The jobs share one thread, and it is not the one that posted them.
    EXPECT_NE(threads[0], platform::NativeThread::currentId());
}

TEST_F(DispatcherTest, JobPostedByAHandlerRunsAfterIt) {
    std::promise<void> innerRan;
    Semaphore bothPosted(0); // the outer handler posts only after the test's second job is queued
    post([&] {
        bothPosted.wait();
        journal.add("outer begins");
        post([&] {
            journal.add("inner");
            innerRan.set_value();
        });
        journal.add("outer ends");
    });
    // Queued while the outer handler still waits, so the order is settled: outer, this job, then
    // the inner one that outer posts after the semaphore opens.
    post([this] { journal.add("posted before inner"); });
    bothPosted.post();
    // The inner job is the last in the queue and sets the promise after its journal entry, so no
    // drain is needed before reading.
    ASSERT_EQ(innerRan.get_future().wait_for(patience), std::future_status::ready);
    EXPECT_EQ(journal.read(),
              (std::vector<std::string>{"outer begins", "outer ends", "posted before inner", "inner"}));
}

TEST_F(DispatcherTest, PostUniqueDropsASameAlertQueuedOrBeingHandled) {
    Semaphore showing(0), dismiss(0);
    EXPECT_TRUE(postAlert(7, [&] {
        journal.add("alert 7");
        showing.post();
        dismiss.wait();
    }));
    showing.wait(); // alert 7 is being handled now and stays at the front
    post([this] { journal.add("job"); });
    EXPECT_FALSE(postAlert(7)) << "same as the one being handled";
    EXPECT_TRUE(postAlert(8, [this] { journal.add("alert 8"); })) << "another code queues behind";
    EXPECT_FALSE(postAlert(8)) << "same as a queued one";
    EXPECT_FALSE(postAlert(7));
    // Alert 7, the job and alert 8: the three refused alerts have left nothing in the queue.
    EXPECT_EQ(loop->queuedJobs(), 3u);
    dismiss.post();
    // Also makes sure that the dispatcher is through with alert 7, so the next alert with that
    // code has no twin left in the queue.
    drain();
    EXPECT_EQ(journal.read(), (std::vector<std::string>{"alert 7", "job", "alert 8"}));
    EXPECT_TRUE(postAlert(7, [this] { journal.add("alert 7 again"); })) << "the first one is gone";
    drain();
    EXPECT_EQ(journal.read().back(), "alert 7 again");
}

TEST_F(DispatcherTest, PostUniqueComparesOnlyQueuedMessagesOfItsOwnClass) {
    Semaphore gate(0);
    post([&] { gate.wait(); });
    // A second plain job behind the gate, so the queue holds two messages of another class that
    // the predicate must not be given.
    post([] {});
    std::vector<int> compared;
    // Calls every pair different, so both alerts get queued, and notes the code of each queued
    // alert it is shown.
    auto record = [&](Alert* queued, Alert*) {
        compared.push_back(queued->code);
        return false;
    };
    // Finds only jobs in the queue and compares nothing. The next call meets alert 1, which makes
    // the record exactly {1}.
    EXPECT_TRUE(loop->postUnique(Reference<Alert>(new Alert(1, [] {})), &Alert::handle, record));
    EXPECT_TRUE(loop->postUnique(Reference<Alert>(new Alert(2, [] {})), &Alert::handle, record));
    EXPECT_EQ(compared, (std::vector<int>{1})) << "the jobs were never handed to the predicate";
    gate.post();
    drain();
}

TEST_F(DispatcherTest, ThrowingHandlerIsLoggedAndDroppedAndTheNextJobRuns) {
    LogCapture log;
    // Three kinds of throw, each with its own log text: a standard exception with its message, an
    // Ezo with its number, and a plain int of which nothing can be told.
    post([] { throw std::runtime_error("prompt failed"); });
    post([] { throw Ezo(5030150); });
    post([] { throw 17; });
    post([this] { journal.add("next"); });
    EXPECT_EQ(drain(), 1u) << "the failed jobs left the queue";
    EXPECT_EQ(journal.read(), (std::vector<std::string>{"next"}));
    // Complete by now: the job of drain ran after the three that threw, on the same thread that
    // logged them.
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines)
        EXPECT_NE(line.find(" ERROR: "), std::string::npos) << line;
    EXPECT_TRUE(anyLineContains(lines, "Dispatcher job ended by an exception: prompt failed"));
    EXPECT_TRUE(anyLineContains(lines, "Dispatcher job ended by error 5030150"));
    EXPECT_TRUE(anyLineContains(lines, "Dispatcher job ended by an unknown exception"));
}

TEST_F(DispatcherTest, MessageLivesUntilItsHandlerHasReturned) {
    struct Tracked : MultiReferencedObject {
        explicit Tracked(std::promise<void>* gone) : gone(gone) {}
        // Sets the promise from the destructor, so the future becomes ready exactly when the last
        // Reference to the message is dropped.
        ~Tracked() override { gone->set_value(); }
        std::promise<void>* gone;
        // The queued entry and the loop's copy of it both hold the message while it is handled.
        static void handle(Reference<MultiReferencedObject>* message) {
            EXPECT_EQ((*message)->getRefCount(), 2);
        }
    };
    std::promise<void> gone;
    std::future<void> goneFuture = gone.get_future();
    Semaphore gate(0);
    post([&] { gate.wait(); });
    loop->post(Reference<Tracked>(new Tracked(&gone)), &Tracked::handle); // the poster keeps nothing
    // A wait of zero only asks for the state. The gate still holds the loop, so the message must
    // be alive in the queue although the poster has let go of it.
    EXPECT_EQ(goneFuture.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    gate.post();
    ASSERT_EQ(goneFuture.wait_for(patience), std::future_status::ready);
}

TEST_F(DispatcherTest, JobsFromManyThreadsAllRunInEachPostersOrder) {
    constexpr int posters = 4, jobsEach = 250;
    std::vector<std::vector<int>> seen(posters);
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < jobsEach; ++i)
                post([&seen, p, i] { seen[p].push_back(i); }); // only the dispatcher thread writes
        });
    for (std::thread& t : threads)
        t.join();
    // The posters are joined first, so all 1000 jobs (4 x 250) are ahead of the job that drain
    // posts, and seen is complete when it returns.
    drain();
    for (int p = 0; p < posters; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(jobsEach));
        // Only the order within one poster is fixed. How the jobs of different posters mix is left
        // open.
        for (int i = 0; i < jobsEach; ++i)
            ASSERT_EQ(seen[p][i], i);
    }
}

TEST(UserCommunicationLoop, StopRequestedBeforeTheLoopRunsEndsIt) {
    Reference<UserCommunicationLoop> loop(new UserCommunicationLoop);
    // The loop has to remember a request that arrives before it runs. If it were lost, the join
    // below would not return.
    loop->requestStop();
    Reference<zo::soft::IThread> thread =
        PosixThreadFactory().createThread(Reference<zo::soft::IThreadRoutine>(loop));
    ASSERT_TRUE(thread->start());
    thread->join();
}

TEST(UserCommunicationLoop, StopLeavesQueuedJobsUnrun) {
    Reference<UserCommunicationLoop> loop(new UserCommunicationLoop);
    Reference<zo::soft::IThread> thread =
        PosixThreadFactory().createThread(Reference<zo::soft::IThreadRoutine>(loop));
    Semaphore inHand(0), proceed(0);
    std::atomic<bool> laterRan{false};
    loop->post(Reference<Job>(new Job([&] {
                   inHand.post();
                   proceed.wait();
               })),
               &Job::handle);
    // Both jobs are queued before the thread starts, so the second one is certainly waiting when
    // the stop arrives.
    loop->post(Reference<Job>(new Job([&] { laterRan = true; })), &Job::handle);
    ASSERT_TRUE(thread->start());
    // The stop must arrive while the first job runs. Waiting here ensures that the job has begun,
    // and proceed keeps it from ending until the request is made, so the loop meets the request
    // before it could take the second job.
    inHand.wait();
    loop->requestStop();
    proceed.post();
    thread->join();
    EXPECT_FALSE(laterRan.load());
    EXPECT_EQ(loop->queuedJobs(), 1u) << "the job in hand was removed, the later one left";
}

// The program's own dispatcher: started once, never stopped; jobs posted before start wait.
TEST(UserCommunication, StartsOnceAndRunsJobsPostedBeforeAndAfter) {
    std::promise<uint64_t> before, after;
    usercomm::UserCommunication::post(
        Reference<Job>(new Job([&] { before.set_value(platform::NativeThread::currentId()); })),
        &Job::handle);
    // The dispatcher lives as long as the program, so only the program's first run of this test
    // starts it (--gtest_repeat runs it again).
    static bool startedBefore = false;
    // True is expected on the first run and false on repeats. That holds only if no other test has
    // started the dispatcher before, so this test has to stay ahead of the next one, which calls
    // start() too.
    EXPECT_EQ(usercomm::UserCommunication::start(), !startedBefore);
    startedBefore = true;
    EXPECT_FALSE(usercomm::UserCommunication::start());
    usercomm::UserCommunication::post(
        Reference<Job>(new Job([&] { after.set_value(platform::NativeThread::currentId()); })), &Job::handle);
    std::future<uint64_t> beforeId = before.get_future(), afterId = after.get_future();
    ASSERT_EQ(afterId.wait_for(patience), std::future_status::ready);
    ASSERT_EQ(beforeId.wait_for(patience), std::future_status::ready);
    // Equal ids show that the job posted before the start and the one posted after it ran on the
    // same thread.
    EXPECT_EQ(beforeId.get(), afterId.get());
    EXPECT_FALSE(usercomm::UserCommunication::start()) << "still started";

    std::promise<void> shown;
    Semaphore dismiss(0);
    EXPECT_TRUE(usercomm::UserCommunication::postUnique(Reference<Alert>(new Alert(5,
                                                                                   [&] {
                                                                                       shown.set_value();
                                                                                       dismiss.wait();
                                                                                   })),
                                                        &Alert::handle, &Alert::isSame));
    // From here on alert 5 is being handled and stays queued until dismiss is posted, so the
    // second alert 5 must be refused.
    shown.get_future().wait();
    EXPECT_FALSE(usercomm::UserCommunication::postUnique(Reference<Alert>(new Alert(5, [] {})),
                                                         &Alert::handle, &Alert::isSame));
    dismiss.post();
    std::promise<void> done; // the locals above stay until the dispatcher is through with them
    usercomm::UserCommunication::post(Reference<Job>(new Job([&] { done.set_value(); })), &Job::handle);
    ASSERT_EQ(done.get_future().wait_for(patience), std::future_status::ready);
}

// An owner going away waits for the jobs queued before it; a job that waits so itself does not
// wait for its own end.
TEST(UserCommunication, WaitingForEarlierJobsReturnsAfterThemAndAtOnceOnTheDispatcher) {
    usercomm::UserCommunication::start(); // false when an earlier test started it
    Semaphore gate(0);
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i)
        usercomm::UserCommunication::post(Reference<Job>(new Job([&] {
                                              // Only the first job finds 0 and waits. The others
                                              // run after it and find 1 and 2, so a single post of
                                              // the gate lets all three through.
                                              if (ran.load() == 0)
                                                  gate.wait();
                                              ++ran;
                                          })),
                                          &Job::handle);
    std::atomic<bool> inner{false};
    usercomm::UserCommunication::post(Reference<Job>(new Job([&] {
                                          usercomm::UserCommunication::waitForEarlierJobs();
                                          inner = true;
                                      })),
                                      &Job::handle);
    gate.post();
    // Called from outside the dispatcher, this has to block until the four jobs posted above have
    // run, so both checks below can read their results at once. It also keeps the captured locals
    // alive long enough.
    usercomm::UserCommunication::waitForEarlierJobs();
    EXPECT_EQ(ran.load(), 3);
    EXPECT_TRUE(inner.load()) << "the job on the dispatcher returned at once";
}

} // namespace
