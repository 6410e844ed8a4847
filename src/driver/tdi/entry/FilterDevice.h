#pragma once

#include "driver/kshim/io/DriverObject.h"
#include "driver/tdi/core/DriverConstants.h"

namespace zoclient {

struct DriverGlobals;

// The transport device a filter slot sits above: "\Device\Tcp", "\Device\Udp", "\Device\RawIp".
const char* transport_device_name(FilterIndex index);
// Attaches an unnamed exclusive filter device above the slot's transport and records both.
kshim::NTSTATUS attach_filter_device(DriverGlobals* globals, kshim::DriverObject* driver, FilterIndex index);

} // namespace zoclient
