/*
 * Builds and frees requests that start above the whole driver stack, the way a client of the
 * transports would issue them. The two functions are a pair: what the first allocates, and
 * whatever descriptors are hung on it later, the second releases.
 */
#include "driver/kshim/tdi/TdiClientRequest.h"

#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/io/Mdl.h"

namespace kshim {

Irp* buildClientRequest(FileObject* file, PIO_COMPLETION_ROUTINE completion, void* context) {
    Device* top = IoGetRelatedDeviceObject(file);
    // One location more than the stack needs: with a StackSize of 2 the request gets 3, two for
    // the drivers and one for the sender.
    Irp* irp = IoAllocateIrp(static_cast<CCHAR>(top->StackSize + 1), false);
    if (irp == nullptr)
        return nullptr;
    // This must come first, because the next two calls work relative to the current location.
    // Skipping it would put the routine and the file object one level too high.
    IoSetNextIrpStackLocation(irp);
    IoSetCompletionRoutine(irp, completion, context, true, true, true);
    IoStackLocation* next = IoGetNextIrpStackLocation(irp);
    next->FileObject = file;
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    irp->Tail.Overlay.OriginalFileObject = file;
    irp->RequestorMode = UserMode;
    return irp;
}

void freeClientRequest(Irp* irp) {
    while (irp->MdlAddress != nullptr) {
        // Next is read before its descriptor is freed, since the link lives inside that memory. A
        // completion routine that calls this must return STATUS_MORE_PROCESSING_REQUIRED, so that
        // completion does not touch the freed request.
        MDL* next = irp->MdlAddress->Next;
        IoFreeMdl(irp->MdlAddress);
        irp->MdlAddress = next;
    }
    IoFreeIrp(irp);
}

} // namespace kshim
