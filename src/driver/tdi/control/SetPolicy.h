#pragma once

#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>
#include <span>

namespace zoclient {

struct DriverGlobals;

// The controller's answer to a held request, a policy record whose length fits its count: the
// request leaves the queue with the decision, rewrites and rules and is resumed. An id no
// longer held, or no controller, is ignored. The rules are copied before the request is taken,
// so that a pool without room leaves it held.
kshim::NTSTATUS set_policy(DriverGlobals* globals, std::span<const uint8_t> record);

} // namespace zoclient
