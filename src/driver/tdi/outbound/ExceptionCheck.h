#pragma once

#include <cstdint>

namespace zoclient {

struct DriverGlobals;

// Under the lock: true when the activation's ranges cover the local address and the remote one
// (host order); false without ranges.
bool is_exception(const DriverGlobals* globals, uint32_t localAddress, uint32_t remoteAddress);

} // namespace zoclient
