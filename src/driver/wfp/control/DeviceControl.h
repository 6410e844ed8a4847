#pragma once

#include "driver/kshim/io/Irp.h"

#include <cstddef>
#include <cstdint>

namespace zoclient::wfp {

struct WfpGlobals;

// One control request: re-arms the inactivity timer, checks the lengths, dispatches by code and
// completes the request with the handler's status and byte count, which it also returns (the
// request is gone by then).
kshim::NTSTATUS wfp_evt_io_device_control(WfpGlobals* globals, kshim::Irp* request, size_t outputLength,
                                          size_t inputLength, uint32_t code);

} // namespace zoclient::wfp
