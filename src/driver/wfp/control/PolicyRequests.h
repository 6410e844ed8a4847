#pragma once

#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>
#include <span>

namespace zoclient::wfp {

struct WfpGlobals;

// Copies the oldest held request not handed out yet into the 84-byte output; the bytes reported.
uint32_t wfp_get_policy_info(WfpGlobals* globals, uint8_t* output);
// Moves the held request to its protocol's flow list with the answer and resumes the flow.
kshim::NTSTATUS wfp_set_policy(WfpGlobals* globals, std::span<const uint8_t> input);

} // namespace zoclient::wfp
