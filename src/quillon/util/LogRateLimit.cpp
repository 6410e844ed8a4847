/*
 * Counts log lines in windows of monotonic time, each opened by the first request after the
 * previous window has run out.
 */
#include "quillon/util/LogRateLimit.h"

#include "base/log/Logger.h"
#include "platform/system/Clock.h"

bool LogRateLimit::allow(unsigned* dropped) {
    const int64_t now = platform::Clock::current().monotonicMilliseconds();
    if (!started || now - windowStart >= window) {
        started = true;
        windowStart = now;
        written = 0;
    }
    if (written >= limit) {
        ++held;
        return false;
    }
    ++written;
    *dropped = held;
    // The held count outlasts a window change and is cleared only here, once handed to the caller.
    held = 0;
    return true;
}

void LogRateLimit::warn(const std::string& line) {
    unsigned dropped = 0;
    if (!allow(&dropped))
        return;
    if (dropped > 0)
        LOG_WARNING("%u LINES NOT LOGGED", dropped);
    LOG_WARNING("%s", line.c_str());
}
