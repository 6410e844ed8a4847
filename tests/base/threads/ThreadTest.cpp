/*
 * Runs Thread, PosixThread and the replaceable thread factory with bodies that the tests supply as
 * lambdas. Semaphores hold a running body at a known point while the test reads thread names,
 * identity and reference counts from outside; promises and futures carry results back. The lambdas
 * use the test's locals by reference, so a test joins the thread, or waits for a signal from it,
 * before those locals go. The factory is shared by the whole process, and tests that replace it do
 * so through a scoped object that puts the former one back.
 */
#include "base/threads/Thread.h"
#include "base/objects/Reference.h"
#include "base/threads/IThreadFactory.h"
#include "base/threads/PosixThread.h"
#include "base/threads/PosixThreadFactory.h"
#include "base/threads/Semaphore.h"
#include "base/threads/ThreadFactory.h"
#include "platform/process/NativeThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

constexpr auto threadPatience = std::chrono::seconds(30); // a guard against hanging, not a timing

// ASSERT_EQ needs a function returning void, so the result is checked here and not handed back. A
// timeout leaves only this helper; the caller goes on with its next statement.
template <class F> void expectReady(F& future) {
    ASSERT_EQ(future.wait_for(threadPatience), std::future_status::ready);
}

// A worker whose run() is given by the test; it tells when it was destroyed.
class Worker : public Thread {
public:
    // The promise is borrowed and must outlive the worker. It serves one worker only, because a
    // second set_value() on the same promise throws.
    explicit Worker(std::function<void(Worker&)> body, std::promise<void>* destroyed = nullptr)
        : body(std::move(body)), destroyed(destroyed) {}
    ~Worker() override {
        if (destroyed != nullptr)
            destroyed->set_value();
    }
    // The body receives the worker itself, so it need not capture a Reference to it. Such a
    // capture would sit inside the worker's own member and keep its count from ever reaching zero.
    void run() override { body(*this); }

private:
    std::function<void(Worker&)> body;
    std::promise<void>* destroyed;
};

// A routine given by the test, telling when it was destroyed.
class Routine : public zo::soft::IThreadRoutine {
public:
    explicit Routine(std::function<void()> body, std::promise<void>* destroyed = nullptr)
        : body(std::move(body)), destroyed(destroyed) {}
    ~Routine() override {
        if (destroyed != nullptr)
            destroyed->set_value();
    }
    void run() override { body(); }

private:
    std::function<void()> body;
    std::promise<void>* destroyed;
};

// Puts a test factory in place for one test and the previous one back afterwards.
class FactoryOverride {
public:
    // Installs the factory and takes the former one from setThreadFactory() in one step. A null
    // pointer is a valid argument and stands for having no factory at all.
    explicit FactoryOverride(zo::soft::IThreadFactory* factory)
        : previous(setThreadFactory(Reference<zo::soft::IThreadFactory>(factory))) {}
    ~FactoryOverride() { setThreadFactory(previous); }

private:
    // Held as a counted reference so that the replaced factory stays alive while another one is in
    // its place.
    Reference<zo::soft::IThreadFactory> previous;
};

// Refuses to start, which leads Thread::start() into the case where a thread object exists but no
// thread runs.
class RefusingThread : public zo::soft::IThread {
public:
    bool start() override { return false; }
    void join() override {}
    void setName(const char*) override {}
    bool isCurrentThread() override { return false; }
};

class TestFactory : public zo::soft::IThreadFactory {
public:
    explicit TestFactory(bool makesThreads) : makesThreads(makesThreads) {}
    // Gives the two failures that can follow once a factory is found: an empty reference, or a
    // thread that will not start. The routine is not stored, so nothing here raises the reference
    // count that a test reads after a failed start.
    Reference<zo::soft::IThread> createThread(const Reference<zo::soft::IThreadRoutine>&) override {
        ++created;
        return makesThreads ? Reference<zo::soft::IThread>(new RefusingThread)
                            : Reference<zo::soft::IThread>();
    }
    int created = 0;

private:
    bool makesThreads;
};

TEST(ThreadFactory, DefaultFactoryIsMadeOnceAndCanBeReplaced) {
    Reference<zo::soft::IThreadFactory> first = getThreadFactory();
    ASSERT_TRUE(first);
    EXPECT_NE(dynamic_cast<PosixThreadFactory*>(first.get()), nullptr);
    EXPECT_EQ(getThreadFactory(), first);
    {
        // The inner block ends the override before the last check, which then sees the very same
        // factory object as at the beginning.
        FactoryOverride none(nullptr);
        EXPECT_FALSE(getThreadFactory());
    }
    EXPECT_EQ(getThreadFactory(), first);
}

TEST(Thread, BeforeStartJoinAndSetNameReturnAtOnceAndIsCurrentThreadIsFalse) {
    // The caller's name is kept for comparison: naming a worker that has no thread yet must not
    // rename the thread that makes the call.
    const std::string ownName = platform::NativeThread::currentName();
    Reference<Worker> worker(new Worker([](Worker&) {}));
    worker->join();
    worker->setName("never-started");
    EXPECT_FALSE(worker->isCurrentThread());
    EXPECT_EQ(platform::NativeThread::currentName(), ownName);
}

TEST(Thread, IsCurrentThreadOnlyOnItsOwnThread) {
    Semaphore checked(0);
    std::promise<bool> insideOwn, insideOther;
    Reference<Worker> other;
    // The body stays blocked on the semaphore while the test asks from three other threads. Were
    // it to end early, a false answer could come from the thread being over and would say nothing
    // about who asked.
    Reference<Worker> worker(new Worker([&](Worker& self) {
        insideOwn.set_value(self.isCurrentThread());
        checked.wait(); // the test looks from outside meanwhile
    }));
    other = new Worker([&](Worker&) { insideOther.set_value(worker->isCurrentThread()); });
    ASSERT_TRUE(worker->start());
    std::future<bool> own = insideOwn.get_future();
    expectReady(own);
    EXPECT_TRUE(own.get());
    EXPECT_FALSE(worker->isCurrentThread()) << "on the test's thread";
    ASSERT_TRUE(other->start());
    std::future<bool> fromOther = insideOther.get_future();
    expectReady(fromOther);
    EXPECT_FALSE(fromOther.get()) << "on another worker's thread";
    // The async policy forces a new thread. With the deferred policy the lambda would run inside
    // get(), on the test's own thread, which has been checked already.
    std::future<bool> fromPlain = std::async(std::launch::async, [&] { return worker->isCurrentThread(); });
    EXPECT_FALSE(fromPlain.get()) << "on a thread of no worker";
    checked.post();
    worker->join();
    other->join();
    EXPECT_FALSE(worker->isCurrentThread()) << "after it ended";
}

TEST(Thread, SetNameNamesItsOwnThreadCutTo15BytesAndNoOtherThread) {
    const std::string ownName = platform::NativeThread::currentName();
    Semaphore named(0), looked(0);
    std::string seen;
    // "DriverController" alone has 16 bytes, so the cut to 15 leaves "DriverControlle". The plain
    // string needs no lock: it is written before the worker ends and compared only after join().
    Reference<Worker> worker(new Worker([&](Worker& self) {
        self.setName("DriverController-worker");
        seen = platform::NativeThread::currentName();
        named.post();
        looked.wait();
    }));
    ASSERT_TRUE(worker->start());
    named.wait();
    // The worker is alive and waiting here, so there is a thread that could be named. What must
    // hold is that the calling thread keeps its own name.
    worker->setName("renamed-from-outside");
    EXPECT_EQ(platform::NativeThread::currentName(), ownName);
    looked.post();
    worker->join();
    EXPECT_EQ(seen, "DriverControlle");
}

TEST(NativeThread, ShortNameKeepsAtMost15BytesAndWholeCharacters) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // A cut never splits a UTF-8 character. With 14 letters and a 2-byte one, byte 15 would be
    // half of it, so 14 bytes remain; with 13 letters and a 3-byte sign, bytes 14 and 15 are
    // dropped too and 13 remain. Thirteen letters and a 2-byte one make exactly 15 and stay whole.
    const Case cases[] = {
        {"", ""},
        {"dns", "dns"},
        {"exactly15bytes!", "exactly15bytes!"},
        {"sixteen-bytes-xx", "sixteen-bytes-x"},
        {"12345678901234\xC3\xA9", "12345678901234"}, // a 2-byte letter across the limit
        {"1234567890123\xE2\x82\xAC"
         "x",
         "1234567890123"},                                  // a 3-byte sign across the limit
        {"1234567890123\xC3\xA9", "1234567890123\xC3\xA9"}, // exactly 15 bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::NativeThread::shortName(c.name), c.expected) << c.name;
}

TEST(Thread, OwnerMayDropItsReferenceWhileTheThreadRuns) {
    std::promise<void> destroyed;
    Semaphore running(0), proceed(0);
    std::atomic<int32_t> countWhileRunning{0};
    // The body reads its count only after proceed is posted, and the test drops its own reference
    // before posting. The count therefore goes from 2 to 1 in a fixed order, and the value read
    // does not depend on timing.
    Reference<Worker> worker(new Worker(
        [&](Worker& self) {
            running.post();
            proceed.wait();
            countWhileRunning = self.getRefCount();
        },
        &destroyed));
    ASSERT_TRUE(worker->start());
    running.wait();
    EXPECT_EQ(worker->getRefCount(), 2) << "the owner's and the running thread's";
    worker.release();
    proceed.post();
    // With its reference gone the test can no longer join, so the destructor's promise tells it
    // that the thread has let go of the worker.
    std::future<void> gone = destroyed.get_future();
    expectReady(gone);
    EXPECT_EQ(countWhileRunning.load(), 1) << "only the thread's own reference was left";
}

TEST(Thread, ThreadThatEndsAtOnceLeavesOnlyTheOwnersReference) {
    Reference<Worker> worker(new Worker([](Worker&) {}));
    // Repeating gives the thread many chances to end before start() has returned. Each time the
    // thread's reference must be back by the end of join(), or the count would read 2.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(worker->start());
        worker->join();
        EXPECT_EQ(worker->getRefCount(), 1);
    }
}

TEST(Thread, EachStartRunsAnotherThread) {
    Semaphore ran(0), proceed(0), finished(0);
    std::atomic<uint64_t> ids[2] = {0, 0};
    std::atomic<int> runs{0};
    // The atomic increment hands the two threads slots 0 and 1. Both then block on proceed, so
    // both are alive when their ids are compared; an id may be used again once its thread has
    // ended.
    Reference<Worker> worker(new Worker([&](Worker&) {
        ids[runs++] = platform::NativeThread::currentId();
        ran.post();
        proceed.wait();
        finished.post();
    }));
    ASSERT_TRUE(worker->start());
    ran.wait();
    ASSERT_TRUE(worker->start());
    ran.wait();
    EXPECT_NE(ids[0].load(), ids[1].load());
    EXPECT_EQ(worker->getRefCount(), 3) << "the owner's and one per running thread";
    proceed.post();
    proceed.post();
    // Both bodies use the semaphores of this test, so it waits for two posts, one from each
    // thread, before it joins and returns.
    finished.wait();
    finished.wait();
    worker->join();
}

TEST(Thread, StartFailsWithoutFactoryThreadOrCreationAndGivesItsReferenceBack) {
    struct Case {
        const char* what;
        zo::soft::IThreadFactory* factory;
    };
    // Each raw factory pointer is handed to exactly one FactoryOverride below, which wraps it in a
    // Reference.
    const Case cases[] = {
        {"no factory", nullptr},
        {"factory makes no thread", new TestFactory(false)},
        {"thread cannot start", new TestFactory(true)},
    };
    for (const Case& c : cases) {
        // The word override is special only in declarations of member functions and may name a
        // variable. The object lives for one round, so the next case starts from the former
        // factory again.
        FactoryOverride override(c.factory);
        std::atomic<bool> ran{false};
        Reference<Worker> worker(new Worker([&](Worker&) { ran = true; }));
        EXPECT_FALSE(worker->start()) << c.what;
        // A count of 2 here would mean that start() kept the reference meant for the running
        // thread, and the worker would never be destroyed.
        EXPECT_EQ(worker->getRefCount(), 1) << c.what;
        worker->join();
        EXPECT_FALSE(ran.load()) << c.what;
    }
}

TEST(Thread, ExceptionLeavingRunIsStoppedAtTheThreadBoundary) {
    // An exception that left the thread's entry function would end the whole test program, so
    // reaching the checks after join() is part of the proof.
    Reference<Worker> worker(new Worker([](Worker&) { throw std::runtime_error("worker failed"); }));
    ASSERT_TRUE(worker->start());
    worker->join();
    EXPECT_EQ(worker->getRefCount(), 1);
    // An int does not derive from std::exception, so this case needs a catch for everything and
    // not only one for the standard types.
    Reference<Worker> odd(new Worker([](Worker&) { throw 42; }));
    ASSERT_TRUE(odd->start());
    odd->join();
    EXPECT_EQ(odd->getRefCount(), 1);
}

TEST(PosixThread, RunsItsRoutineAndKnowsItsThread) {
    std::promise<bool> inside;
    Reference<zo::soft::IThread> thread;
    Semaphore threadSet(0);
    // The lambda refers to the variable thread, which is filled only after the routine is made.
    // The semaphore also holds the routine back until start() has returned.
    Reference<zo::soft::IThreadRoutine> routine(new Routine([&] {
        threadSet.wait();
        inside.set_value(thread->isCurrentThread());
    }));
    // The factory is a temporary and is gone at the end of this statement, so the thread has to
    // work without it.
    thread = PosixThreadFactory().createThread(routine);
    EXPECT_FALSE(thread->isCurrentThread());
    ASSERT_TRUE(thread->start());
    threadSet.post();
    thread->join();
    thread->join(); // a second join returns at once
    EXPECT_TRUE(inside.get_future().get());
    EXPECT_FALSE(thread->isCurrentThread());
    EXPECT_EQ(thread->getRefCount(), 1);
}

TEST(PosixThread, StartsOnlyOnce) {
    std::atomic<int> runs{0};
    // The refused second start must neither run the routine again nor keep a reference: runs stays
    // at 1, and only the test's reference is left.
    Reference<zo::soft::IThread> thread(new PosixThread(new Routine([&] { ++runs; })));
    ASSERT_TRUE(thread->start());
    EXPECT_FALSE(thread->start());
    thread->join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(thread->getRefCount(), 1) << "the refused start gave its reference back";
}

TEST(PosixThread, ThreadOutlivesItsLastOutsideReferenceAndThenGoes) {
    std::promise<void> routineGone;
    Semaphore proceed(0);
    Reference<zo::soft::IThread> thread(new PosixThread(new Routine([&] { proceed.wait(); }, &routineGone)));
    ASSERT_TRUE(thread->start());
    thread.release(); // only the running thread holds it now
    proceed.post();
    // The routine goes with the thread object, once the thread has finished with both.
    std::future<void> gone = routineGone.get_future();
    expectReady(gone);
}

TEST(PosixThread, JoinOnItsOwnThreadReturnsAtOnce) {
    std::promise<void> joined;
    Reference<zo::soft::IThread> thread;
    Semaphore threadSet(0);
    // A thread waiting for its own end would wait forever. The promise is set after the inner
    // join(), so it becomes ready only if that call returned.
    thread = new PosixThread(new Routine([&] {
        threadSet.wait();
        thread->join();
        joined.set_value();
    }));
    ASSERT_TRUE(thread->start());
    threadSet.post();
    std::future<void> done = joined.get_future();
    expectReady(done);
    // The join from outside still has to wait for the real end, since the routine uses the test's
    // locals.
    thread->join();
}

TEST(PosixThread, ConcurrentJoinersAllReturnAfterTheEnd) {
    Semaphore proceed(0);
    std::atomic<bool> ended{false};
    // Each joiner returns the flag as read after its join(), so a false means that join() came
    // back before the routine had finished. POSIX leaves several simultaneous pthread_join() calls
    // on one thread undefined, so the joiners cannot all simply be passed on to it.
    Reference<zo::soft::IThread> thread(new PosixThread(new Routine([&] {
        proceed.wait();
        ended = true;
    })));
    ASSERT_TRUE(thread->start());
    std::vector<std::future<bool>> joiners;
    for (int i = 0; i < 3; ++i)
        joiners.push_back(std::async(std::launch::async, [&] {
            thread->join();
            return ended.load();
        }));
    proceed.post();
    for (std::future<bool>& joiner : joiners) {
        expectReady(joiner);
        EXPECT_TRUE(joiner.get());
    }
}

} // namespace
