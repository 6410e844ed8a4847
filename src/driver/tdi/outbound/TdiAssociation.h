#pragma once

// Associating a connection endpoint with its address object, and undoing it: the endpoint takes
// the address object's local end-point and is found through (address object, context) from then.

#include "driver/kshim/base/KernelTypes.h"

namespace zoclient {

struct IrpHandling;

kshim::NTSTATUS tdi_associate_address(IrpHandling& handling);
kshim::NTSTATUS tdi_disassociate_address(IrpHandling& handling);
// Cleanup of a file object: off every list, its association and its entry dropped.
kshim::NTSTATUS tdi_cleanup(IrpHandling& handling);

} // namespace zoclient
