/*
 * The held pointer is the whole state: null means there is nothing left to unlock.
 */
#include "base/threads/ScopedLock.h"

ScopedLock::ScopedLock(SimpleMutexInterface* mutex) : held(mutex) {
    held->lock();
}

ScopedLock::~ScopedLock() {
    if (held != nullptr)
        held->unlock();
}

void ScopedLock::unlock() {
    if (held != nullptr) {
        held->unlock();
        held = nullptr;
    }
}

void ScopedLock::relock(SimpleMutexInterface* mutex) {
    // Relocking the mutex already held nets one lock, as re-entrant mutexes count.
    mutex->lock();
    if (held != nullptr)
        held->unlock();
    held = mutex;
}
