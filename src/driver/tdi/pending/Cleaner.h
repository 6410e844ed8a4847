#pragma once

// Gives up the held requests the controller leaves unanswered: every 30 s while a controller is
// recorded, each request queued before the previous run is resumed as canceled, so a request is
// given up between 30 and 60 s after it was queued.

#include "driver/kshim/base/KernelTypes.h"

namespace zoclient {

struct DriverGlobals;

// The cleaner holder (on no list yet) with its inactive timer.
kshim::NTSTATUS create_cleaner(DriverGlobals* globals);
void free_cleaner(DriverGlobals* globals);
// Under the lock: arms the cleaner and puts its holder at the tail of the pending list, unless
// it runs already.
void start_cleaner(DriverGlobals* globals);
// Under the lock: unlinks the holder and cancels the timer.
void stop_cleaner(DriverGlobals* globals);

} // namespace zoclient
