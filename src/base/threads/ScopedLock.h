#pragma once

#include "base/threads/SimpleMutexInterface.h"

// Holds one mutex locked for its lifetime; can unlock early and relock (possibly another mutex,
// handing over without a moment in which neither is held).
class ScopedLock {
public:
    explicit ScopedLock(SimpleMutexInterface* mutex);
    // Takes over a lock the caller already holds once.
    struct Adopt {};
    ScopedLock(SimpleMutexInterface* mutex, Adopt) : held(mutex) {}
    ~ScopedLock();
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    void unlock();
    void relock(SimpleMutexInterface* mutex);

private:
    SimpleMutexInterface* held;
};
