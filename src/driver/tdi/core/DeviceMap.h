#pragma once

#include "driver/kshim/io/Device.h"

#include <cstdint>

namespace zoclient {

struct DriverGlobals;

// The transport device below one of the driver's filters, and the filter's protocol; none (with
// an assertion) for any other device.
kshim::Device* get_original_devobj(DriverGlobals* globals, kshim::Device* device, uint8_t* protocol);

} // namespace zoclient
