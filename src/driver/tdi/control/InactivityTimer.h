#pragma once

// Ten seconds without a control request end control: a controller that died or hung no longer
// keeps applications' connections held.

#include "driver/kshim/base/KernelTypes.h"

namespace zoclient {

struct DriverGlobals;

// The inactive timer; STATUS_INSUFFICIENT_RESOURCES when the pool has none.
kshim::NTSTATUS create_inactivity_timer(DriverGlobals* globals);
void free_inactivity_timer(DriverGlobals* globals);
// Under the lock: arms the timer unless it runs already.
void start_inactivity_timer(DriverGlobals* globals);
// Under the lock: a running timer starts its 10 s again.
void rearm_inactivity_timer(DriverGlobals* globals);
// Under the lock: clears the active flag and cancels the timer.
void stop_inactivity_timer(DriverGlobals* globals);

} // namespace zoclient
