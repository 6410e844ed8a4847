#pragma once

// Address and connection queries of objects whose local end-point was rewritten: the application
// is told the end-points it is shown, not those on the wire.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/Irp.h"

namespace zoclient {

struct IrpHandling;

kshim::NTSTATUS tdi_query_information(IrpHandling& handling);
// Context: the driver's globals; the query's type and object are read from the driver's location.
kshim::NTSTATUS tdi_query_information_complete(kshim::Device* device, kshim::Irp* irp, void* context);

} // namespace zoclient
