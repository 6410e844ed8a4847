#pragma once

// The one lock of the driver. Every table and list access holds it; the holder's process, file
// and line are recorded and a 25 ms watchdog is armed while it is held, for diagnosis only.

#include <source_location>

namespace zoclient {

struct DriverGlobals;

void init_global_lock(DriverGlobals* globals);
void acquire_global_lock(DriverGlobals* globals,
                         std::source_location where = std::source_location::current());
void release_global_lock(DriverGlobals* globals);

} // namespace zoclient
