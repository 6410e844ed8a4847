#pragma once

#include "driver/tdi/core/IrpHandling.h"

namespace zoclient {

// Leaves the request to be passed down untouched.
kshim::NTSTATUS tdi_pass_through(IrpHandling& handling);

} // namespace zoclient
