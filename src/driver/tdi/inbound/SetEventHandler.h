#pragma once

// The set-event-handler request: the client's handler goes into the address object's slot and
// the driver's wrapper to the transport in its place. A listener's or a datagram receiver's
// registration is held and asked for, which is how it gets its inbound rules.

#include "driver/tdi/core/IrpHandling.h"
#include "driver/tdi/lists/ObjectHolder.h"

namespace zoclient {

kshim::NTSTATUS tdi_set_event_handler(IrpHandling& handling);
void tdi_set_event_connect_continuing_irp(DriverGlobals* globals, ObjectHolder* holder);
void tdi_set_event_rec_dg_continuing_irp(DriverGlobals* globals, ObjectHolder* holder);

} // namespace zoclient
