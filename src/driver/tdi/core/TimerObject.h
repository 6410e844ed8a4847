#pragma once

#include "driver/kshim/sync/KDpc.h"
#include "driver/kshim/sync/KTimer.h"

namespace zoclient {

struct DriverGlobals;

// A driver timer with the DPC it runs and the due time it is armed with.
struct TimerObject {
    kshim::KTimer timer;
    kshim::KDpc dpc;
    int64_t due_time = 0; // 100-ns units, negative for relative
    bool active = false;
    DriverGlobals* globals = nullptr;
};

} // namespace zoclient
