#pragma once

// The address ranges whose traffic the driver passes without asking its controller, as the
// activation named them.

#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>

namespace zoclient {

struct DriverGlobals;

// Under the lock: frees the pool copy, leaving no ranges.
void free_exceptions(DriverGlobals* globals);
// Under the lock: replaces the ranges with those of an activation input that ActivateRequest::parse
// accepted; STATUS_INSUFFICIENT_RESOURCES, with no ranges left, when the pool has no room.
kshim::NTSTATUS replace_exceptions(DriverGlobals* globals, const uint8_t* input, bool caller32,
                                   uint32_t count);
// Under the lock: whether the activation's ranges cover both addresses (host order); never
// without ranges.
bool is_exception(const DriverGlobals* globals, uint32_t localAddress, uint32_t remoteAddress);

} // namespace zoclient
