#pragma once

#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>

namespace zoclient::wfp {

struct WfpGlobals;

// Under the lock (or before the driver runs): the address's interface, added or updated.
kshim::NTSTATUS register_interface_address(WfpGlobals* globals, uint32_t address, uint32_t interfaceIndex,
                                           uint32_t subInterfaceIndex);
// Under the lock: false when the address has no interface on record.
bool find_interface_address(WfpGlobals* globals, uint32_t address, uint32_t* interfaceIndex,
                            uint32_t* subInterfaceIndex);

} // namespace zoclient::wfp
