/*
 * Turns an already allocated request into a transport request by filling only the stack location
 * that the next driver will read. The three builders share one helper for the common fields, then
 * overlay their own parameter block on that location. None of them sends anything, so the caller
 * still has to pass the request down after building it.
 */
#include "driver/kshim/tdi/TdiBuild.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"

namespace kshim {

namespace {

// The location starts out as whatever the request last held there, so the fields a transport looks
// at are written explicitly. The parameter block is left for the calling builder.
IoStackLocation* nextTransportLocation(Irp* irp, Device* device, FileObject* file, UCHAR minor,
                                       PIO_COMPLETION_ROUTINE routine, void* context) {
    IoStackLocation* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->MinorFunction = minor;
    next->DeviceObject = device;
    next->FileObject = file;
    // The three true flags ask for the routine on success, error and cancellation alike. Without a
    // routine, Control is cleared so that no old invoke flags make completion call a stale
    // routine.
    if (routine != nullptr)
        IoSetCompletionRoutine(irp, routine, context, true, true, true);
    else
        next->Control = 0;
    return next;
}

} // namespace

// SendLength is stored as given and not checked against the chain, so the caller must keep length
// within what mdl describes.
void TdiBuildSend(Irp* irp, Device* device, FileObject* file, PIO_COMPLETION_ROUTINE routine, void* context,
                  MDL* mdl, ULONG flags, ULONG length) {
    IoStackLocation* next = nextTransportLocation(irp, device, file, TDI_SEND, routine, context);
    auto* send = tdiParameters<TDI_REQUEST_KERNEL_SEND>(next);
    send->SendLength = length;
    send->SendFlags = flags;
    irp->MdlAddress = mdl;
}

void TdiBuildQueryInformation(Irp* irp, Device* device, FileObject* file, PIO_COMPLETION_ROUTINE routine,
                              void* context, LONG queryType, MDL* mdl) {
    IoStackLocation* next = nextTransportLocation(irp, device, file, TDI_QUERY_INFORMATION, routine, context);
    auto* query = tdiParameters<TDI_REQUEST_KERNEL_QUERY_INFORMATION>(next);
    query->QueryType = queryType;
    // No remote end is named: the query concerns the file object itself, and its answer goes to
    // the buffer behind mdl.
    query->RequestConnectionInformation = nullptr;
    irp->MdlAddress = mdl;
}

// Handler and context travel as plain pointers, so eventType alone tells which signature the
// handler must have. MdlAddress keeps its earlier value, unlike in the other two builders.
void TdiBuildSetEventHandler(Irp* irp, Device* device, FileObject* file, PIO_COMPLETION_ROUTINE routine,
                             void* context, LONG eventType, void* handler, void* eventContext) {
    IoStackLocation* next = nextTransportLocation(irp, device, file, TDI_SET_EVENT_HANDLER, routine, context);
    auto* event = tdiParameters<TDI_REQUEST_KERNEL_SET_EVENT>(next);
    event->EventType = eventType;
    event->EventHandler = handler;
    event->EventContext = eventContext;
}

NTSTATUS TdiMapUserRequest(Device*, Irp*, IoStackLocation*) {
    return STATUS_NOT_IMPLEMENTED;
}

} // namespace kshim
