#include "driver/tdi/core/IrpHandling.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/tdi/core/DeviceMap.h"
#include "driver/tdi/core/DriverGlobals.h"

#include <new>

namespace zoclient {

using namespace kshim;

namespace {

// What a request without a spare location had in its one location before the driver put its
// own routine there.
struct SavedCompletion {
    PIO_COMPLETION_ROUTINE caller_routine;
    void* caller_context;
    PIO_COMPLETION_ROUTINE driver_routine;
    void* driver_context;
    FileObject* file_object;
    Device* device_object;
    UCHAR control;
};

bool caller_wants(const Irp* irp, UCHAR control) {
    if (irp->Cancel && (control & SL_INVOKE_ON_CANCEL))
        return true;
    return NT_SUCCESS(irp->IoStatus.Status) ? (control & SL_INVOKE_ON_SUCCESS) != 0
                                            : (control & SL_INVOKE_ON_ERROR) != 0;
}

NTSTATUS stack_shortage_completion(Device* device, Irp* irp, void* context) {
    auto* saved = static_cast<SavedCompletion*>(context);
    // Back in the driver's location, as if it had had one of its own.
    --irp->CurrentLocation;
    IoStackLocation* location = IoGetCurrentIrpStackLocation(irp);
    location->DeviceObject = saved->device_object;
    location->FileObject = saved->file_object;
    NTSTATUS status = saved->driver_routine(saved->device_object, irp, saved->driver_context);
    location->CompletionRoutine = saved->caller_routine;
    location->Context = saved->caller_context;
    location->Control = saved->control;
    if (status != STATUS_MORE_PROCESSING_REQUIRED) {
        ++irp->CurrentLocation;
        location->CompletionRoutine = nullptr;
        location->Context = nullptr;
        location->Control = 0;
        if (saved->caller_routine != nullptr && caller_wants(irp, saved->control))
            status = saved->caller_routine(device, irp, saved->caller_context);
        else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount)
            IoMarkIrpPending(irp);
    }
    // Otherwise the driver keeps the request at its location, the caller's routine restored
    // there, so that its later completion still reaches the caller.
    saved->~SavedCompletion();
    ExFreePoolWithTag(saved, DRIVER_POOL_TAG);
    return status;
}

} // namespace

NTSTATUS complete_irp_with(Irp* irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

void init_irp_handling(DriverGlobals* globals, Device* device, Irp* irp, IrpHandling* handling) {
    *handling = IrpHandling();
    handling->globals = globals;
    handling->device = device;
    handling->irps_ = irp;
    handling->stack = IoGetCurrentIrpStackLocation(irp);
    handling->old_device_object_ = get_original_devobj(globals, device, &handling->protocol_);
}

NTSTATUS complete_or_forward_irp(IrpHandling* handling) {
    Irp* irp = handling->irps_;
    if (handling->status_ == IRP_HANDLING_COMPLETE_AS_IS) {
        const NTSTATUS status = irp->IoStatus.Status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    if (handling->status_ != 0)
        return complete_irp_with(irp, handling->status_);
    if (handling->completion_routine == nullptr) {
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(handling->old_device_object_, irp);
    }
    if (irp->CurrentLocation > 1) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, handling->completion_routine, handling->completion_context, true, true,
                               true);
        return IoCallDriver(handling->old_device_object_, irp);
    }
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(SavedCompletion), DRIVER_POOL_TAG);
    if (block == nullptr) {
        // The driver's routine still sees how the request ended, so that what it put into the
        // request (a chained header, a prepared send) is given back.
        irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
        irp->IoStatus.Information = 0;
        if (handling->completion_routine(handling->device, irp, handling->completion_context) !=
            STATUS_MORE_PROCESSING_REQUIRED)
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    IoStackLocation* location = IoGetCurrentIrpStackLocation(irp);
    auto* saved = new (block) SavedCompletion{location->CompletionRoutine,
                                              location->Context,
                                              handling->completion_routine,
                                              handling->completion_context,
                                              location->FileObject,
                                              location->DeviceObject,
                                              location->Control};
    IoSkipCurrentIrpStackLocation(irp);
    location->CompletionRoutine = stack_shortage_completion;
    location->Context = saved;
    location->Control = SL_INVOKE_ON_SUCCESS | SL_INVOKE_ON_ERROR | SL_INVOKE_ON_CANCEL;
    return IoCallDriver(handling->old_device_object_, irp);
}

} // namespace zoclient
