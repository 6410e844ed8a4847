#include "platform/process/NativeSemaphore.h"

#include <algorithm>
#include <chrono>

namespace platform {

namespace {

// Longer time-outs are cut to this, which keeps the deadline arithmetic far from overflow.
constexpr int64_t longestSemaphoreWaitMs = 365LL * 24 * 3600 * 1000;

} // namespace

NativeSemaphore::NativeSemaphore(int32_t initialCount, int32_t maximumCount)
    : value(0), maximum(std::max(maximumCount, 1)) {
    value = std::clamp(initialCount, 0, maximum);
}

bool NativeSemaphore::post() {
    std::lock_guard<std::mutex> guard(mutex);
    if (value >= maximum)
        return false;
    ++value;
    // Notified under the lock: a waiter that wakes may destroy the semaphore at once.
    available.notify_one();
    return true;
}

void NativeSemaphore::wait() {
    std::unique_lock<std::mutex> guard(mutex);
    available.wait(guard, [this] { return value > 0; });
    --value;
}

bool NativeSemaphore::wait(int64_t timeoutMs) {
    std::unique_lock<std::mutex> guard(mutex);
    if (!available.wait_for(
            guard, std::chrono::milliseconds(std::clamp<int64_t>(timeoutMs, 0, longestSemaphoreWaitMs)),
            [this] { return value > 0; }))
        return false;
    --value;
    return true;
}

int32_t NativeSemaphore::count() {
    std::lock_guard<std::mutex> guard(mutex);
    return value;
}

} // namespace platform
