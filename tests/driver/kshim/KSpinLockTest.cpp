// test-label: unit race
#include "driver/kshim/sync/KSpinLock.h"
#include "driver/kshim/base/BugCheck.h"
#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/sync/KEvent.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace kshim::test {
namespace {

// Checks the spin lock's ownership rules, the interrupt level kept for each thread, and the
// current process id that a lock holder is recorded with. Breaking a rule throws BugCheck and
// leaves lock and level as they were, so the tests go on using the same lock after a halt.
// Acquiring raises the thread to dispatch level and saves the old level, which the matching
// release must be given back. The last two tests cover the process id alone, across nested scopes,
// threads and a fork.
TEST(KSpinLock, TakingItTwiceOnOnePathHaltsNamingBothPlaces) {
    KSpinLock lock;
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    // Must stay directly below the acquire, as the line number is derived from its position.
    const int firstLine = __LINE__ - 1;
    try {
        KIRQL again;
        KeAcquireSpinLock(&lock, &again);
        ADD_FAILURE() << "the lock was taken twice";
    } catch (const BugCheck& stop) {
        EXPECT_EQ(stop.code(), SPIN_LOCK_ALREADY_OWNED);
        const std::string text = stop.what();
        // The message has to name the place of the first acquire, not just that of the failing
        // one.
        EXPECT_NE(text.find("KSpinLockTest.cpp:" + std::to_string(firstLine)), std::string::npos) << text;
    }
    // Still held once, by this thread, at dispatch level.
    EXPECT_TRUE(lock.heldByCurrentThread());
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(KSpinLock, ReleasingALockNotHeldHalts) {
    KSpinLock lock;
    try {
        KeReleaseSpinLock(&lock, PASSIVE_LEVEL);
        ADD_FAILURE() << "a free lock was released";
    } catch (const BugCheck& stop) {
        EXPECT_EQ(stop.code(), SPIN_LOCK_NOT_OWNED);
    }
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    // Ownership belongs to the thread, not just to the lock being held. The exception is caught
    // inside the lambda, because one leaving a thread function would end the process.
    std::thread other([&] { EXPECT_THROW(lock.release(), BugCheck); });
    other.join();
    // Works only because the other thread's refused release left the lock with this thread.
    KeReleaseSpinLock(&lock, old);
}

TEST(KSpinLock, RecordsTheHolder) {
    KSpinLock lock;
    {
        // Sets the process id that the acquire below records; the lock is released before the
        // scope ends.
        ProcessScope process(4321);
        KIRQL old;
        KeAcquireSpinLock(&lock, &old);
        const uint32_t line = __LINE__ - 1;
        const SpinLockHolder holder = lock.holder();
        EXPECT_TRUE(holder.held);
        EXPECT_EQ(holder.processId, 4321u);
        EXPECT_EQ(holder.line, line);
        EXPECT_NE(std::string(holder.file).find("KSpinLockTest.cpp"), std::string::npos);
        EXPECT_EQ(holder.thread, std::this_thread::get_id());
        KeReleaseSpinLock(&lock, old);
    }
    EXPECT_FALSE(lock.holder().held);
}

TEST(KSpinLock, DpcLevelFormsNeedDispatchLevel) {
    KSpinLock lock;
    // These forms do not raise the level themselves, so calling one at passive level halts.
    EXPECT_THROW(KeAcquireSpinLockAtDpcLevel(&lock), BugCheck);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeAcquireSpinLockAtDpcLevel(&lock);
    EXPECT_THROW(KeAcquireSpinLockAtDpcLevel(&lock), BugCheck);
    KeReleaseSpinLockFromDpcLevel(&lock);
    // No blocking wait at dispatch level; a poll is allowed.
    auto* event = new KEvent();
    // A negative timeout is relative, in units of 100 ns, so this is 1 ms. The lock is already
    // free here: it is the raised level that forbids the wait.
    const LONGLONG wait = -10000;
    EXPECT_THROW(KeWaitForSingleObject(event, Executive, KernelMode, false, &wait), BugCheck);
    const LONGLONG poll = 0;
    EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, false, &poll), STATUS_TIMEOUT);
    ObDereferenceObject(event);
    KeLowerIrql(old);
    // The level is passive again, so this would raise it, which KeLowerIrql refuses.
    EXPECT_THROW(KeLowerIrql(DISPATCH_LEVEL), BugCheck);
}

TEST(KSpinLock, ExcludesOtherThreadsAndKeepsEachThreadsLevel) {
    KSpinLock lock;
    // A plain long, so only the lock keeps increments from being lost. Four threads of 2000 rounds
    // give 8000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                KIRQL old;
                KeAcquireSpinLock(&lock, &old);
                ++counter;
                KeReleaseSpinLock(&lock, old);
            }
            EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 8000);
}

TEST(CurrentProcess, ScopesNestPerThread) {
    const HANDLE real = PsGetCurrentProcessId();
    {
        ProcessScope outer(100);
        EXPECT_EQ(PsGetCurrentProcessId(), 100u);
        {
            ProcessScope inner(200);
            EXPECT_EQ(PsGetCurrentProcessId(), 200u);
            // A new thread does not inherit the scopes of its creator, so it sees the real id
            // while 200 is in force here.
            std::thread other([&] { EXPECT_EQ(PsGetCurrentProcessId(), real); });
            other.join();
        }
        EXPECT_EQ(PsGetCurrentProcessId(), 100u);
    }
    EXPECT_EQ(PsGetCurrentProcessId(), real);
}

// The process's own id is asked of the kernel once; a forked child names itself, not its parent.
TEST(CurrentProcess, AForkedChildNamesItself) {
    // Asking before the fork matters: a remembered parent id would then be present in the child
    // and be caught there.
    ASSERT_EQ(PsGetCurrentProcessId(), static_cast<HANDLE>(getpid()));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code and leaves by _exit, so it neither runs the
    // remaining tests nor the parent's exit handlers.
    if (child == 0)
        _exit(PsGetCurrentProcessId() == static_cast<HANDLE>(getpid()) ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(PsGetCurrentProcessId(), static_cast<HANDLE>(getpid()));
}

} // namespace
} // namespace kshim::test
