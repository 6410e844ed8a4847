#pragma once

// Bytes a paced reader may take: they accrue at a fixed rate on the monotonic clock, up to a burst.
// A taker that finds too few sleeps until enough have accrued instead of polling.
#include <algorithm>
#include <chrono>
#include <thread>

namespace bench {

class TokenBucket {
public:
    // Empty at first, so the first taker waits too.
    TokenBucket(double bytesPerSecond, double burstBytes)
        : rate(bytesPerSecond), burst(burstBytes), last(Clock::now()) {}

    // The bytes that may be taken now, once at least least of them (at most the burst) have
    // accrued.
    double await(double least) {
        least = std::min(least, burst);
        refill();
        while (tokens < least) {
            std::this_thread::sleep_for(std::chrono::duration<double>((least - tokens) / rate));
            refill();
        }
        return tokens;
    }
    void take(double bytes) { tokens -= bytes; }

private:
    using Clock = std::chrono::steady_clock;

    void refill() {
        const Clock::time_point now = Clock::now();
        tokens = std::min(burst, tokens + rate * std::chrono::duration<double>(now - last).count());
        last = now;
    }

    const double rate;
    const double burst;
    double tokens = 0;
    Clock::time_point last;
};

} // namespace bench
