#pragma once

#include "driver/tdi/core/IrpHandling.h"

namespace zoclient {

// A receive request posted on a connection: refused with STATUS_INVALID_CONNECTION when the
// connection's decision or rules refuse it.
kshim::NTSTATUS tdi_receive(IrpHandling& handling);

} // namespace zoclient
