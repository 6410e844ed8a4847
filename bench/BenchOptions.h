#pragma once

// The command lines of the benchmarks.
#include <cerrno>
#include <cstdlib>

namespace bench {

// The value after the option at argv[i]: a positive decimal number; i moves past it. False when it
// is missing or not such a number.
inline bool positiveOptionValue(int argc, char** argv, int& i, unsigned long long& value) {
    if (i + 1 >= argc)
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(argv[++i], &end, 10);
    return errno == 0 && *end == '\0' && value > 0;
}

} // namespace bench
