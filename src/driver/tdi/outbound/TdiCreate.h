#pragma once

// Creates of transport objects: every address object and connection endpoint of an application
// gets its entry, and an address object's bound address is asked of the transport once it exists.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/Irp.h"

namespace zoclient {

struct IrpHandling;

kshim::NTSTATUS tdi_create(IrpHandling& handling);
// Context: the prebuilt address query. A failed create takes its entry back, as no cleanup comes.
kshim::NTSTATUS tdi_create_complete(kshim::Device* device, kshim::Irp* irp, void* context);

} // namespace zoclient
