#pragma once

#include "base/threads/SimpleMutexInterface.h"
#include "platform/process/CriticalSection.h"

// Re-entrant mutex for objects of static storage: constant-initialised and never destroyed, so it
// stays usable during static construction and destruction. Declare instances `constinit`.
class StaticMutex : public SimpleMutexInterface {
public:
    constexpr StaticMutex() noexcept = default;
    StaticMutex(const StaticMutex&) = delete;
    StaticMutex& operator=(const StaticMutex&) = delete;

    void lock() override;
    void unlock() override;
    // For callers that must not wait (the GUI thread): true when the lock was taken.
    bool tryLock();

protected:
    platform::CriticalSection section;
};
