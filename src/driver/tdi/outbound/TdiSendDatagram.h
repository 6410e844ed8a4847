#pragma once

// Datagrams: each one below 64 KiB is held for the controller, then sent, redirected with the
// redirect header in front, or dropped.

#include "driver/kshim/base/KernelTypes.h"

namespace zoclient {

struct DriverGlobals;
struct IrpHandling;
struct ObjectHolder;

// A datagram whose destination is not an IPv4 transport address passes untouched.
kshim::NTSTATUS tdi_send_datagram(IrpHandling& handling);
void tdi_send_datagram_continuing_irp(DriverGlobals* globals, ObjectHolder* holder);

} // namespace zoclient
