#pragma once

#include <pthread.h>

namespace platform {

// Re-entrant lock in place of a Windows critical section. It is constant-initialised, so an
// instance of static storage can be locked before any static constructor and after every static
// destructor has run; the owner calls destroy() only for instances that really end.
class CriticalSection {
public:
    constexpr CriticalSection() noexcept = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() noexcept { pthread_mutex_lock(&mutex); }
    void leave() noexcept { pthread_mutex_unlock(&mutex); }
    // Takes the lock only when that needs no wait (or the caller holds it already).
    bool tryEnter() noexcept { return pthread_mutex_trylock(&mutex) == 0; }
    void destroy() noexcept { pthread_mutex_destroy(&mutex); }

private:
    pthread_mutex_t mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

} // namespace platform
