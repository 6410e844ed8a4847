#pragma once

// A spin lock as a mutex. It checks what the kernel's verifier checks: a thread that takes a lock
// it already holds, or frees one it does not hold, halts (the kernel would dead-lock or corrupt).
// The last acquisition is recorded (thread, process, file and line) for diagnosis.

#include "driver/kshim/base/Irql.h"
#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/base/SourcePlace.h"
#include "driver/kshim/sync/SpinLockHolder.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace kshim {

class KSpinLock {
public:
    void acquire(kshim::SourcePlace where = kshim::SourcePlace::current());
    void release();
    bool heldByCurrentThread() const;
    SpinLockHolder holder() const;

private:
    std::mutex lock;
    std::atomic<std::thread::id> owner{};
    mutable std::mutex recordMutex;
    SpinLockHolder record;
};

void KeInitializeSpinLock(KSpinLock* lock);
// Raises to dispatch level, then takes the lock.
void KeAcquireSpinLock(KSpinLock* lock, KIRQL* oldIrql,
                       kshim::SourcePlace where = kshim::SourcePlace::current());
void KeReleaseSpinLock(KSpinLock* lock, KIRQL newIrql);
// For code already at dispatch level (DPCs, completion routines).
void KeAcquireSpinLockAtDpcLevel(KSpinLock* lock, kshim::SourcePlace where = kshim::SourcePlace::current());
void KeReleaseSpinLockFromDpcLevel(KSpinLock* lock);

} // namespace kshim
