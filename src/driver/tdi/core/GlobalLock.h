#pragma once

// The one lock of the driver. Every table and list access holds it; the holder's process, file
// and line are recorded and a 25 ms watchdog is armed while it is held, for diagnosis only.

#include "driver/kshim/base/SourcePlace.h"

namespace zoclient {

struct DriverGlobals;

void init_global_lock(DriverGlobals* globals);
void acquire_global_lock(DriverGlobals* globals, kshim::SourcePlace where = kshim::SourcePlace::current());
void release_global_lock(DriverGlobals* globals);

} // namespace zoclient
