#pragma once

#include "driver/common/AddressMapping.h"
#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>
#include <span>

namespace zoclient::wfp {

struct WfpGlobals;

// Turns a mapping into an incoming flow record of the protocol (an existing record for the same
// endpoints is reused); it lives until aging frees it.
kshim::NTSTATUS wfp_add_address_mapping(WfpGlobals* globals, const AddressMapping& mapping, uint8_t protocol);
// Rejects the record of the mapping named by an 8-byte EndpointAddress or a 24-byte mapping.
void wfp_remove_address_mapping(WfpGlobals* globals, std::span<const uint8_t> input, uint8_t protocol);

} // namespace zoclient::wfp
