#pragma once

#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>
#include <thread>

namespace kshim {

// Who took a spin lock last, and where.
struct SpinLockHolder {
    bool held = false;
    std::thread::id thread;
    HANDLE processId = 0;
    const char* file = "";
    uint32_t line = 0;
};

} // namespace kshim
