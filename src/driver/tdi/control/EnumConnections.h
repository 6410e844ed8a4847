#pragma once

#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>
#include <span>

namespace zoclient {

struct DriverGlobals;

// One step of the controller's walk through a connection list, on a record whose length fits its
// count: a key naming a connection first gives it the record's decision and rules, then the next
// connection (key 0 when none) is written into the 92 bytes at `out`.
kshim::NTSTATUS enum_connections(DriverGlobals* globals, std::span<const uint8_t> input, uint8_t* out);

} // namespace zoclient
