#pragma once

#include <cstdio>

namespace platform {

// The console of this platform is the process's standard error.
class Console {
public:
    // A buffered stream of its own on standard error (a duplicate descriptor, so closing it leaves
    // standard error open); null when the process has no standard error.
    static std::FILE* open();
};

} // namespace platform
