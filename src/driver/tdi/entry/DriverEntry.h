#pragma once

#include "driver/kshim/io/DriverObject.h"

namespace zoclient {

// Loads the driver: its state, the control device with its link, and a filter above each of the
// Tcp, Udp and RawIp transports. A failure undoes what was set up and gives the failing status.
kshim::NTSTATUS DriverEntry(kshim::DriverObject* driver, const char* registryPath);

} // namespace zoclient
