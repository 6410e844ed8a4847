#pragma once

#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/Irp.h"

namespace zoclient {

// The one dispatch routine of the driver's devices, for every major function from create to 26:
// transport requests on a filter device go to their handlers (the controller's own pass untouched),
// control requests on the control device to process_ioctl_request.
kshim::NTSTATUS DeviceDispatch(kshim::Device* device, kshim::Irp* irp);

} // namespace zoclient
