#pragma once

// Which event types the driver wraps, and with what.

#include "driver/kshim/base/KernelTypes.h"

namespace zoclient {

// The driver's wrapper for the event type; none for the types it only records.
void* event_wrapper_for(kshim::LONG type);

} // namespace zoclient
