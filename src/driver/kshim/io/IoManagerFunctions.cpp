/*
 * Builds the requests that open, close and control devices, sends them and tidies up after them.
 * openFile and closeFile send create, cleanup and close through sendFileRequest, while
 * IoBuildDeviceIoControlRequest only prepares a control request for its caller to send.
 * finishIoManagerRequest ends both kinds: it copies output back, frees the buffers and the Irp,
 * and sets the event callDriverAndWait waits on. The Irp is gone by then, so the final status is
 * read from the caller's IO_STATUS_BLOCK.
 */
#include "driver/kshim/io/IoManagerFunctions.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/kshim/io/DriverObject.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/io/Mdl.h"
#include "driver/kshim/io/ObjectNamespace.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/kshim/pool/PoolTag.h"
#include "driver/kshim/sync/KEvent.h"

#include <algorithm>
#include <cstring>

namespace kshim {

namespace {

constexpr ULONG systemBufferTag = poolTag("IoSB");

void* copyToSystemBuffer(const void* data, ULONG length, ULONG size) {
    void* buffer = ExAllocatePoolWithTag(NonPagedPool, size, systemBufferTag);
    if (buffer == nullptr)
        return nullptr;
    // Cleared in full because size may exceed length: with 8 input bytes and a 64-byte buffer,
    // bytes 8 to 63 would otherwise carry old pool contents back to the caller.
    std::memset(buffer, 0, size);
    if (length != 0)
        std::memcpy(buffer, data, length);
    return buffer;
}

// A create, cleanup or close of one file object, sent to the top of its device's stack.
NTSTATUS sendFileRequest(FileObject* file, UCHAR major, const void* attributes, ULONG attributesLength) {
    Device* top = IoGetRelatedDeviceObject(file);
    Irp* irp = IoAllocateIrp(top->StackSize, false);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (attributesLength != 0) {
        irp->AssociatedIrp.SystemBuffer = copyToSystemBuffer(attributes, attributesLength, attributesLength);
        if (irp->AssociatedIrp.SystemBuffer == nullptr) {
            IoFreeIrp(irp);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        irp->Flags |= IRP_DEALLOCATE_BUFFER;
    }
    IoStackLocation* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    next->Parameters.Create.EaLength = attributesLength;
    irp->Tail.Overlay.OriginalFileObject = file;
    irp->RequestorMode = UserMode;
    // Counted rather than placed on the stack, since finishIoManagerRequest holds its own
    // reference while it sets the event and may drop it after this function has dropped the first.
    auto* done = new KEvent();
    IO_STATUS_BLOCK ioStatus;
    irp->ioManagerOwned = true;
    irp->UserEvent = done;
    irp->UserIosb = &ioStatus;
    const NTSTATUS status = callDriverAndWait(top, irp, done, &ioStatus);
    ObDereferenceObject(done);
    return status;
}

// closeDevice hands back a driver when this close was the one its waiting unload needed. That
// driver is deleted here, so the device must not be used afterwards.
void releaseDevice(Device* device) {
    if (DriverObject* unloading = ObjectNamespace::instance().closeDevice(device))
        completeUnload(unloading);
}

} // namespace

NTSTATUS openFile(const char* name, const void* extendedAttributes, ULONG extendedAttributesLength,
                  FileObject** file) {
    *file = nullptr;
    Device* device = nullptr;
    const NTSTATUS opening = ObjectNamespace::instance().openDevice(name, &device);
    if (!NT_SUCCESS(opening))
        return opening;
    auto* opened = new FileObject(device);
    opened->FileName = name;
    const NTSTATUS status =
        sendFileRequest(opened, IRP_MJ_CREATE, extendedAttributes, extendedAttributesLength);
    // A refused create gets no cleanup or close request, but the open made by openDevice must
    // still be given back.
    if (!NT_SUCCESS(status)) {
        ObDereferenceObject(opened);
        releaseDevice(device);
        return status;
    }
    *file = opened;
    return status;
}

void closeFile(FileObject* file) {
    sendFileRequest(file, IRP_MJ_CLEANUP, nullptr, 0);
    sendFileRequest(file, IRP_MJ_CLOSE, nullptr, 0);
    // Read before the dereference, which may free the file.
    Device* device = file->DeviceObject;
    ObDereferenceObject(file);
    releaseDevice(device);
}

// device should be the one the request is sent to, as the Irp has only that device's StackSize
// locations. event and ioStatus must live until the request completes.
Irp* IoBuildDeviceIoControlRequest(ULONG code, Device* device, const void* input, ULONG inputLength,
                                   void* output, ULONG outputLength, bool internal, KEvent* event,
                                   IO_STATUS_BLOCK* ioStatus) {
    Irp* irp = IoAllocateIrp(device->StackSize, false);
    if (irp == nullptr)
        return nullptr;
    IoStackLocation* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    const ULONG method = code & 3;
    if (method == METHOD_NEITHER) {
        next->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
    } else {
        // Buffered requests share one buffer for both directions, so it takes the larger size: 8
        // in and 64 out give 64. The direct methods put only the input here, and their output is
        // described by the MDL.
        const ULONG size = method == METHOD_BUFFERED ? std::max(inputLength, outputLength) : inputLength;
        if (size != 0) {
            irp->AssociatedIrp.SystemBuffer = copyToSystemBuffer(input, inputLength, size);
            if (irp->AssociatedIrp.SystemBuffer == nullptr) {
                IoFreeIrp(irp);
                return nullptr;
            }
            irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
            if (method == METHOD_BUFFERED && outputLength != 0)
                irp->Flags |= IRP_INPUT_OPERATION;
        }
        if (method != METHOD_BUFFERED && outputLength != 0 &&
            IoAllocateMdl(output, outputLength, false, false, irp) == nullptr) {
            // The request was never sent, so finishIoManagerRequest will not run for it and the
            // buffer is freed by hand.
            if (irp->AssociatedIrp.SystemBuffer != nullptr)
                ExFreePool(irp->AssociatedIrp.SystemBuffer);
            IoFreeIrp(irp);
            return nullptr;
        }
    }
    irp->UserBuffer = output;
    irp->userBufferLength = outputLength;
    irp->UserEvent = event;
    irp->UserIosb = ioStatus;
    irp->ioManagerOwned = true;
    return irp;
}

NTSTATUS callDriverAndWait(Device* device, Irp* irp, KEvent* event, IO_STATUS_BLOCK* ioStatus) {
    const NTSTATUS status = IoCallDriver(device, irp);
    if (status != STATUS_PENDING)
        return status;
    KeWaitForSingleObject(event, Executive, KernelMode, false, nullptr);
    return ioStatus->Status;
}

void finishIoManagerRequest(Irp* irp) {
    // The driver's Information is capped by the caller's buffer: 100 reported against 64 bytes
    // copies 64. A failed request copies nothing.
    if ((irp->Flags & IRP_INPUT_OPERATION) && NT_SUCCESS(irp->IoStatus.Status) && irp->UserBuffer != nullptr)
        std::memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer,
                    std::min<ULONG_PTR>(irp->IoStatus.Information, irp->userBufferLength));
    if ((irp->Flags & IRP_DEALLOCATE_BUFFER) && irp->AssociatedIrp.SystemBuffer != nullptr)
        ExFreePool(irp->AssociatedIrp.SystemBuffer);
    while (irp->MdlAddress != nullptr) {
        // Next is read before IoFreeMdl releases the entry that holds it.
        MDL* next = irp->MdlAddress->Next;
        IoFreeMdl(irp->MdlAddress);
        irp->MdlAddress = next;
    }
    KEvent* event = irp->UserEvent;
    // Written before the event is set, since the waiter reads it as soon as it wakes. The event
    // was saved above because the Irp is freed next.
    if (irp->UserIosb != nullptr)
        *irp->UserIosb = irp->IoStatus;
    IoFreeIrp(irp);
    if (event != nullptr) {
        // The waiter may drop its reference the moment the event is set.
        ObReferenceObject(event);
        KeSetEvent(event, 0, false);
        ObDereferenceObject(event);
    }
}

} // namespace kshim
