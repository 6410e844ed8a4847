#pragma once

// A receive-datagram request posted on an address object: held and asked for, then passed down
// with the answer's rules, which judge the datagram that completes it.

#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/Irp.h"
#include "driver/tdi/core/IrpHandling.h"
#include "driver/tdi/lists/ObjectHolder.h"

namespace zoclient {

kshim::NTSTATUS tdi_receive_datagram(IrpHandling& handling);
void tdi_receive_datagram_continuing_irp(DriverGlobals* globals, ObjectHolder* holder);
// Completion with the held request's holder as context.
kshim::NTSTATUS tdi_receive_datagram_complete(kshim::Device* device, kshim::Irp* irp, void* context);

} // namespace zoclient
