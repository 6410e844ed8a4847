#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// Counting semaphore with a maximum count, in place of a Windows semaphore.
class NativeSemaphore {
public:
    NativeSemaphore(int32_t initialCount, int32_t maximumCount);
    NativeSemaphore(const NativeSemaphore&) = delete;
    NativeSemaphore& operator=(const NativeSemaphore&) = delete;

    // Raises the count by 1; false (count unchanged) when it is at its maximum.
    bool post();
    // Waits until the count is above 0 and lowers it by 1.
    void wait();
    // As wait, but gives up after timeoutMs milliseconds of real time; false when it gave up.
    bool wait(int64_t timeoutMs);
    int32_t count();

private:
    std::mutex mutex;
    std::condition_variable available;
    int32_t value;
    const int32_t maximum;
};

} // namespace platform
