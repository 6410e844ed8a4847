#pragma once

#include "platform/process/NativeSemaphore.h"

#include <cstdint>

// Counting semaphore with a maximum count of 1000000; a post at the maximum is lost.
class Semaphore {
public:
    static constexpr int32_t maximumCount = 1000000;

    explicit Semaphore(int32_t initialCount);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void post();
    void wait();
    // For callers that must not block for ever: false when timeoutMs milliseconds passed first.
    bool wait(int64_t timeoutMs);

private:
    platform::NativeSemaphore semaphore;
};
