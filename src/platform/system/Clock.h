#pragma once

#include <cstdint>

namespace platform {

// The time source of the program. Everything that reads the time goes through Clock::current(),
// so tests can install a fake and move time by hand instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t wallSeconds() = 0;           // seconds since 1970-01-01 UTC
    virtual int64_t monotonicMilliseconds() = 0; // never goes back; for time-outs

    static Clock& current();
    // Installs a clock for the whole process; nullptr puts the system clock back. Tests only.
    static void install(Clock* clock);
};

} // namespace platform
