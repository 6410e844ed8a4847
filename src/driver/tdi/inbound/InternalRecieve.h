#pragma once

#include "driver/kshim/base/KernelTypes.h"
#include "driver/tdi/tables/EventHandlerSlot.h"

namespace zoclient {

// Under the lock: whether a segment indicated on the connection may reach the client. A
// connection that came in and was not judged yet is judged now by its own rules.
bool internal_recieve(EventHandlerSlot* slot, kshim::CONNECTION_CONTEXT connectionContext);

} // namespace zoclient
