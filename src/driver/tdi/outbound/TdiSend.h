#pragma once

// Sends on a connection: refused on a rejected connection; a redirected non-TCP endpoint gets the
// redirect header in front of each send.

#include "driver/kshim/base/KernelTypes.h"

namespace zoclient {

struct IrpHandling;

kshim::NTSTATUS tdi_send(IrpHandling& handling);

} // namespace zoclient
