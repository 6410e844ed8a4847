#pragma once

#include "driver/kshim/io/DriverObject.h"

namespace zoclient {

// Releases every held request, leaves the transports' requests to the transports, removes the
// devices and frees the driver's state. Tolerates any partial set-up of DriverEntry.
void driver_unload(kshim::DriverObject* driver);

} // namespace zoclient
