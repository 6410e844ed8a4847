#pragma once

// The process ids the driver tests run their applications and tunnels under.

#include "driver/kshim/base/KernelTypes.h"

namespace zoclient::test {

constexpr kshim::HANDLE APPLICATION_PID = 1234;
constexpr kshim::HANDLE TUNNEL_PID = 5252;

} // namespace zoclient::test
