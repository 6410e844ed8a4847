#pragma once

#include "driver/kshim/base/KernelTypes.h"

namespace zoclient {

struct DriverGlobals;

// The tables, the lists and the cleaner; STATUS_INSUFFICIENT_RESOURCES when any allocation fails,
// with what was made left for free_global_objects.
kshim::NTSTATUS init_global_objects(DriverGlobals* globals);
// Tolerates a partial set-up. Held requests must have been released before; what the lists still
// hold (mappings, spare objects, connection holders) is freed with them, then both tables.
void free_global_objects(DriverGlobals* globals);

} // namespace zoclient
