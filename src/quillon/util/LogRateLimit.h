#pragma once

#include <cstdint>
#include <string>

// Lets at most a number of log lines of one kind through per time window, so that a peer who
// repeats what gets it refused cannot fill the log or spend the loop on writing it.
class LogRateLimit {
public:
    LogRateLimit(unsigned linesPerWindow, int64_t windowMs) : limit(linesPerWindow), window(windowMs) {}

    // True when the line may be written now. *dropped receives the lines held back since the last
    // one let through (for a summary), and is reset.
    bool allow(unsigned* dropped);
    // Logs the line as a warning when it is let through, after a count of the lines held back.
    void warn(const std::string& line);

private:
    const unsigned limit;
    const int64_t window;
    int64_t windowStart = 0;
    bool started = false;
    unsigned written = 0;
    unsigned held = 0;
};
