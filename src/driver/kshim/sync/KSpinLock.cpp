/*
 * Wraps a mutex with an atomic owner, which tells whether the running thread holds the lock, and a
 * record of the last acquisition. The record has its own mutex, so it can be read while the lock
 * is held. The Ke functions add the level rules: raise before taking, release before lowering.
 */
#include "driver/kshim/sync/KSpinLock.h"

#include "driver/kshim/base/BugCheck.h"
#include "driver/kshim/base/CurrentProcess.h"

namespace kshim {

void KSpinLock::acquire(kshim::SourcePlace where) {
    // Checked first, because locking a std::mutex the thread already owns is undefined and might
    // never reach a report.
    if (heldByCurrentThread()) {
        const SpinLockHolder first = holder();
        KeBugCheckEx(SPIN_LOCK_ALREADY_OWNED, std::string("spin lock taken twice: first at ") + first.file +
                                                  ":" + std::to_string(first.line) + ", again at " +
                                                  where.file_name() + ":" + std::to_string(where.line()));
    }
    lock.lock();
    owner.store(std::this_thread::get_id());
    std::lock_guard<std::mutex> guard(recordMutex);
    record = {true, std::this_thread::get_id(), PsGetCurrentProcessId(), where.file_name(), where.line()};
}

void KSpinLock::release() {
    if (!heldByCurrentThread())
        KeBugCheckEx(SPIN_LOCK_NOT_OWNED, "spin lock released by a thread that does not hold it");
    {
        std::lock_guard<std::mutex> guard(recordMutex);
        record.held = false;
    }
    // Cleared while the lock is still held; after the unlock it could wipe the id of the next
    // owner.
    owner.store(std::thread::id());
    lock.unlock();
}

bool KSpinLock::heldByCurrentThread() const {
    // Needs no lock: a thread's id is stored and cleared by that thread alone, so the answer
    // cannot change under the caller.
    return owner.load() == std::this_thread::get_id();
}

SpinLockHolder KSpinLock::holder() const {
    std::lock_guard<std::mutex> guard(recordMutex);
    return record;
}

void KeInitializeSpinLock(KSpinLock* lock) {
    if (lock->heldByCurrentThread())
        KeBugCheckEx(SPIN_LOCK_ALREADY_OWNED, "initialising a spin lock that is held");
}

void KeAcquireSpinLock(KSpinLock* lock, KIRQL* oldIrql, kshim::SourcePlace where) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, "spin lock taken above dispatch level");
    if (lock->heldByCurrentThread()) {
        lock->acquire(where); // halts with both locations
    }
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    lock->acquire(where);
}

void KeReleaseSpinLock(KSpinLock* lock, KIRQL newIrql) {
    lock->release();
    // Dropping below dispatch level runs the DPCs queued on this thread, and one of them may take
    // this same lock, so it must be free by now.
    KeLowerIrql(newIrql);
}

void KeAcquireSpinLockAtDpcLevel(KSpinLock* lock, kshim::SourcePlace where) {
    if (KeGetCurrentIrql() != DISPATCH_LEVEL)
        KeBugCheckEx(IRQL_NOT_GREATER_OR_EQUAL, "spin lock taken at DPC level from another level");
    lock->acquire(where);
}

void KeReleaseSpinLockFromDpcLevel(KSpinLock* lock) {
    lock->release();
}

} // namespace kshim
