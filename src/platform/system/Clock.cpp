/*
 * Holds one process-wide clock pointer: install() swaps it, and current() falls back to the
 * std::chrono clock while it is null.
 */
#include "platform/system/Clock.h"

#include <atomic>
#include <chrono>

namespace platform {
namespace {

class SystemClock final : public Clock {
public:
    int64_t wallSeconds() override {
        using namespace std::chrono;
        return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    }
    int64_t monotonicMilliseconds() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

SystemClock systemClock;
std::atomic<Clock*> installed{nullptr};

} // namespace

Clock& Clock::current() {
    Clock* clock = installed.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : systemClock;
}

void Clock::install(Clock* clock) {
    // Pairs with the acquire in current(): a thread that sees the pointer also sees the clock's
    // finished construction.
    installed.store(clock, std::memory_order_release);
}

} // namespace platform
