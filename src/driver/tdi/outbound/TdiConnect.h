#pragma once

// Outgoing TCP and UDP connects: held for the controller, then passed on as it decided, the
// redirected ones to the tunnel's listener with the redirect header as their first bytes.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/Irp.h"

namespace zoclient {

struct DriverGlobals;
struct IrpHandling;
struct ObjectHolder;

// A connect whose remote address is not an IPv4 transport address passes untouched.
kshim::NTSTATUS tdi_connect(IrpHandling& handling);
void tdi_connect_continuing_irp(DriverGlobals* globals, ObjectHolder* holder);
kshim::NTSTATUS tdi_connect_complete(kshim::Device* device, kshim::Irp* irp, void* context);

} // namespace zoclient
