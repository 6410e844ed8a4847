#pragma once

#include <cstdint>

namespace platform {

// The Windows error the system makes of a driver's completion status (RtlNtStatusToDosError) for
// the statuses our drivers complete requests with; 31 (ERROR_GEN_FAILURE) for any other failure.
uint32_t windowsErrorOfNtStatus(uint32_t status);

} // namespace platform
