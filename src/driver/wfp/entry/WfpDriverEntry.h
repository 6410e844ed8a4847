#pragma once

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/DriverObject.h"

namespace zoclient::wfp {

// Sets up the globals, the control device and the callouts, and adds the engine's objects when
// the engine runs. A failure undoes what was done.
kshim::NTSTATUS DriverEntry(kshim::DriverObject* driver, const char* registryPath);
// Filters, then callouts, then the globals, then the control device.
void wfp_driver_unload(kshim::DriverObject* driver);

} // namespace zoclient::wfp
