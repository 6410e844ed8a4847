#pragma once

#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>
#include <span>

namespace zoclient::wfp {

struct WfpGlobals;

// Selector 2 walks the TCP flows, 4 the UDP flows (both directions each); 1 and 3 end at once.
// The input key's record takes the input's decision and rules; the next record is written out.
kshim::NTSTATUS wfp_enum_connections(WfpGlobals* globals, std::span<const uint8_t> input, uint8_t* output);

} // namespace zoclient::wfp
