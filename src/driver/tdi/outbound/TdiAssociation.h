#pragma once

// Associating a connection endpoint with its address object, and undoing it: the endpoint takes
// the address object's local end-point and is found through (address object, context) from then.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/FileObject.h"
#include "driver/kshim/io/Irp.h"

namespace zoclient {

struct DriverGlobals;
struct IrpHandling;

kshim::NTSTATUS tdi_associate_address(IrpHandling& handling);
kshim::NTSTATUS tdi_disassociate_address(IrpHandling& handling);
// Cleanup of a file object: off every list, its association and its entry dropped; an address
// object's entry once the transport has carried the cleanup out.
kshim::NTSTATUS tdi_cleanup(IrpHandling& handling);
// Takes the lock: the file object's entry, if any, off every list and removed.
void forget_file_object(DriverGlobals* globals, kshim::FileObject* fileObject);
// Context: the driver's globals.
kshim::NTSTATUS tdi_cleanup_complete(kshim::Device* device, kshim::Irp* irp, void* context);

} // namespace zoclient
