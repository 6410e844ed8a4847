#pragma once

// Which handler acts on each transport request (the minor function of an internal device
// control), and on the create and cleanup of a transport object.

#include "driver/tdi/core/IrpHandling.h"

#include <cstdint>

namespace zoclient {

struct TdiHandlerEntry {
    uint8_t minor;
    TdiHandler handler;
};

// Searched in order; the end is marked by minor 0.
extern const TdiHandlerEntry tdi_handler_table[];
extern const TdiHandler tdi_create_handler;
extern const TdiHandler tdi_cleanup_handler;

// The table's handler for the minor function; none when the table does not have it.
TdiHandler find_tdi_handler(uint8_t minor);
// Runs the table's handler for the request; a minor function not in the table is passed down.
kshim::NTSTATUS dispatch_tdi_request(IrpHandling& handling);

} // namespace zoclient
