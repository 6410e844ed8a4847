/*
 * Runs a request through its life: allocation, the trip down a stack of drivers, completion back
 * up, cancel and release. CurrentLocation carries the state: IoCallDriver lowers it by one for
 * each driver entered, and IoCompleteRequest raises it again while it calls the completion
 * routines. A sender prepares the next location before IoCallDriver, which makes that location
 * current. Cancel and completion meet at CancelRoutine, which must be empty by the time the
 * request completes.
 */
#include "driver/kshim/io/IrpFunctions.h"

#include "driver/kshim/base/BugCheck.h"
#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/DriverObject.h"
#include "driver/kshim/io/IoManagerFunctions.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/pool/PoolTag.h"
#include "driver/kshim/sync/KSpinLock.h"

#include <new>

namespace kshim {

namespace {

// One lock serves the cancel of all requests; it is built on first use.
KSpinLock& cancelSpinLock() {
    static KSpinLock lock;
    return lock;
}

void clearCompletion(IoStackLocation* location) {
    location->Control = 0;
    location->CompletionRoutine = nullptr;
    location->Context = nullptr;
}

bool routineWanted(const Irp* irp, UCHAR control) {
    if (NT_SUCCESS(irp->IoStatus.Status) ? (control & SL_INVOKE_ON_SUCCESS) : (control & SL_INVOKE_ON_ERROR))
        return true;
    // A canceled request can reach a routine that did not ask for its status, even when that
    // status is a success.
    return irp->Cancel && (control & SL_INVOKE_ON_CANCEL);
}

} // namespace

Irp* IoAllocateIrp(CCHAR stackSize, bool) {
    if (stackSize < 1)
        KeBugCheckEx(NO_MORE_IRP_STACK_LOCATIONS, "a request needs at least one stack location");
    // The object and its locations share one block, so IoFreeIrp releases both at once and
    // location() finds them by offset.
    const size_t bytes = sizeof(Irp) + static_cast<size_t>(stackSize) * sizeof(IoStackLocation);
    void* block = KPool::instance().allocate(bytes, IRP_POOL_TAG);
    if (block == nullptr)
        return nullptr;
    Irp* irp = new (block) Irp();
    auto* locations = reinterpret_cast<IoStackLocation*>(irp + 1);
    for (int index = 0; index < stackSize; ++index)
        new (locations + index) IoStackLocation();
    irp->StackCount = stackSize;
    // One above the top: with 2 locations this is 3, and the first IoCallDriver enters location 2.
    irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
    irp->requestorProcessId = PsGetCurrentProcessId();
    return irp;
}

void IoFreeIrp(Irp* irp) {
    // Placement new built the object in pool memory, so its destructor is called by hand before
    // the block goes back.
    irp->~Irp();
    KPool::instance().release(irp, IRP_POOL_TAG);
}

// Resets the locations and the completion state but keeps the block, StackCount and the requestor.
// The descriptor chain is only forgotten here, not freed.
void IoReuseIrp(Irp* irp, NTSTATUS status) {
    for (int index = 1; index <= irp->StackCount; ++index)
        *irp->location(index) = IoStackLocation();
    irp->CurrentLocation = static_cast<CCHAR>(irp->StackCount + 1);
    irp->completed = false;
    irp->Cancel = false;
    irp->PendingReturned = false;
    irp->CancelRoutine.store(nullptr);
    irp->MdlAddress = nullptr;
    irp->IoStatus = {status, 0};
}

IoStackLocation* IoGetCurrentIrpStackLocation(Irp* irp) {
    return irp->location(irp->CurrentLocation);
}

IoStackLocation* IoGetNextIrpStackLocation(Irp* irp) {
    // At location 1 the index becomes 0, and location() halts.
    return irp->location(irp->CurrentLocation - 1);
}

void IoSetNextIrpStackLocation(Irp* irp) {
    if (irp->CurrentLocation <= 1)
        KeBugCheckEx(NO_MORE_IRP_STACK_LOCATIONS, "no stack location left");
    --irp->CurrentLocation;
}

// Gives the caller's location back, so that the next IoCallDriver lands on it again: from 2 up to
// 3, then down to 2. The lower driver sees the same parameters, and the completion routine already
// stored there stays in force.
void IoSkipCurrentIrpStackLocation(Irp* irp) {
    if (irp->CurrentLocation > irp->StackCount)
        KeBugCheckEx(NO_MORE_IRP_STACK_LOCATIONS, "skipping a location the caller does not hold");
    ++irp->CurrentLocation;
}

void IoCopyCurrentIrpStackLocationToNext(Irp* irp) {
    IoStackLocation* next = IoGetNextIrpStackLocation(irp);
    *next = *IoGetCurrentIrpStackLocation(irp);
    // The copied routine belongs to the driver above; left in place, it would be called once for
    // each of the two locations.
    clearCompletion(next);
}

void IoSetCompletionRoutine(Irp* irp, PIO_COMPLETION_ROUTINE routine, void* context, bool invokeOnSuccess,
                            bool invokeOnError, bool invokeOnCancel) {
    // The routine sits in the location of the driver below, so this must come after any copy to
    // the next location, which clears it, and before IoCallDriver.
    IoStackLocation* next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (invokeOnSuccess)
        next->Control |= SL_INVOKE_ON_SUCCESS;
    if (invokeOnError)
        next->Control |= SL_INVOKE_ON_ERROR;
    if (invokeOnCancel)
        next->Control |= SL_INVOKE_ON_CANCEL;
}

void IoMarkIrpPending(Irp* irp) {
    IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}

NTSTATUS IoCallDriver(Device* device, Irp* irp) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, "IoCallDriver above dispatch level");
    if (irp->CurrentLocation <= 1)
        KeBugCheckEx(NO_MORE_IRP_STACK_LOCATIONS,
                     "IoCallDriver with no stack location left for " + device->name);
    --irp->CurrentLocation;
    IoStackLocation* location = IoGetCurrentIrpStackLocation(irp);
    // Kept for the way back: completion and cancel read the device to pass to a routine from here.
    location->DeviceObject = device;
    if (location->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION)
        KeBugCheckEx(DRIVER_VERIFIER_DETECTED_VIOLATION, "major function out of range");
    return device->DriverObject->MajorFunction[location->MajorFunction](device, irp);
}

void IoCompleteRequest(Irp* irp, int8_t) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, "IoCompleteRequest above dispatch level");
    if (irp->completed || irp->CurrentLocation > irp->StackCount + 1)
        KeBugCheckEx(MULTIPLE_IRP_COMPLETE_REQUESTS, "request completed twice");
    if (irp->IoStatus.Status == STATUS_PENDING)
        KeBugCheckEx(MULTIPLE_IRP_COMPLETE_REQUESTS, "request completed with STATUS_PENDING");
    if (irp->CancelRoutine.load() != nullptr)
        KeBugCheckEx(DRIVER_VERIFIER_DETECTED_VIOLATION, "request completed with its cancel routine set");
    while (irp->CurrentLocation <= irp->StackCount) {
        IoStackLocation* done = IoGetCurrentIrpStackLocation(irp);
        // Moves up before the routine is called, so that the routine finds the location of the
        // driver that installed it as the current one.
        ++irp->CurrentLocation;
        irp->PendingReturned = (done->Control & SL_PENDING_RETURNED) != 0;
        const PIO_COMPLETION_ROUTINE routine = done->CompletionRoutine;
        void* const context = done->Context;
        const bool wanted = routine != nullptr && routineWanted(irp, done->Control);
        // Done before the call, since the routine may free the request or send it down again.
        clearCompletion(done);
        if (wanted) {
            // A sender above the whole stack has no location of its own, so its routine gets a
            // null device.
            Device* device = irp->CurrentLocation <= irp->StackCount
                                 ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                                 : nullptr;
            // The routine has taken the request over and may have freed it, so it is not touched
            // again. If it is still alive, a later IoCompleteRequest goes on from CurrentLocation.
            if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
            // With no routine called, the pending mark is carried up to the next location here; a
            // routine that does run has to pass it on itself.
            IoMarkIrpPending(irp);
        }
    }
    irp->completed = true;
    if (irp->ioManagerOwned)
        finishIoManagerRequest(irp);
}

PDRIVER_CANCEL IoSetCancelRoutine(Irp* irp, PDRIVER_CANCEL routine) {
    // The exchange is atomic, so when a driver clears its routine while IoCancelIrp takes it, just
    // one of them gets the pointer. A driver that gets nullptr back for a routine it had set knows
    // that cancel took it.
    return irp->CancelRoutine.exchange(routine);
}

bool IoCancelIrp(Irp* irp) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Set before the routine is taken, so a driver that installs a routine too late for this
    // exchange still sees the flag if it checks afterwards.
    irp->Cancel = true;
    const PDRIVER_CANCEL routine = irp->CancelRoutine.exchange(nullptr);
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return false;
    }
    // The routine needs this level to release the lock, so it is stored before the call; the
    // request may be gone once the routine returns.
    irp->CancelIrql = irql;
    Device* device =
        irp->CurrentLocation <= irp->StackCount ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
    routine(device, irp);
    return true;
}

void IoAcquireCancelSpinLock(KIRQL* irql) {
    KeAcquireSpinLock(&cancelSpinLock(), irql);
}

void IoReleaseCancelSpinLock(KIRQL irql) {
    KeReleaseSpinLock(&cancelSpinLock(), irql);
}

HANDLE IoGetRequestorProcessId(Irp* irp) {
    return irp->requestorProcessId;
}

bool IoIs32bitProcess(Irp* irp) {
    return irp->callerIs32Bit;
}

} // namespace kshim
