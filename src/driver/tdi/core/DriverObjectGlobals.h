#pragma once

// The driver's one state structure hangs off its driver object (through the object's extension),
// so that each load has its own and the dispatch routines find it from the device.

#include "driver/kshim/io/DriverObject.h"

namespace zoclient {

struct DriverGlobals;

// Allocates the state under the driver's tag; STATUS_INSUFFICIENT_RESOURCES when the pool has none.
kshim::NTSTATUS create_driver_globals(kshim::DriverObject* driver, DriverGlobals** globals);
// None before create_driver_globals succeeded and after destroy_driver_globals.
DriverGlobals* driver_globals(kshim::DriverObject* driver);
void destroy_driver_globals(kshim::DriverObject* driver);

} // namespace zoclient
