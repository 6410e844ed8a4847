#pragma once

#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>
#include <span>

namespace zoclient::wfp {

struct WfpGlobals;

// The caller becomes the controller with its event and exception ranges; the request cleaner and
// the inactivity timer start. A zero handle is STATUS_INVALID_PARAMETER; a handle that is not an
// event, or no pool for the ranges, leaves the driver as it was.
kshim::NTSTATUS wfp_activate_driver(WfpGlobals* globals, std::span<const uint8_t> input, bool caller32);
// Every flow record goes stale, the controller and its ranges are forgotten. Held requests stay
// until the request cleaner gives them up.
void wfp_inactivate_driver(WfpGlobals* globals);
uint32_t wfp_query_status(WfpGlobals* globals);
// Under the lock: both addresses lie in ranges of the exception block.
bool is_exception(WfpGlobals* globals, uint32_t local, uint32_t remote);

} // namespace zoclient::wfp
