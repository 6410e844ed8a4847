#pragma once

#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>

namespace zoclient {

struct DriverGlobals;

// Carries out one control request from the calling process. The buffer holds the input and
// receives the output (buffered transfer); *length is the input length on entry and the bytes
// returned on exit. `caller32` picks the activation's layout.
kshim::NTSTATUS process_ioctl_request(DriverGlobals* globals, uint32_t code, uint8_t* buffer,
                                      uint32_t* length, uint32_t outputLength, bool caller32);

} // namespace zoclient
