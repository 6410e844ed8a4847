#pragma once

// A failed internal check is printed and execution goes on, as the driver has always done.

#include "driver/kshim/base/SourcePlace.h"

namespace zoclient {

struct DriverGlobals;

void driver_assert_failed(const DriverGlobals* globals, const char* expression,
                          kshim::SourcePlace where = kshim::SourcePlace::current());

#define DASSERT(globals, expression)                                                                         \
    do {                                                                                                     \
        if (!(expression))                                                                                   \
            ::zoclient::driver_assert_failed(globals, #expression);                                          \
    } while (false)

} // namespace zoclient
