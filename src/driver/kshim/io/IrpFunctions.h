#pragma once

// The kernel's request calls: allocation, the stack-location moves, passing down, completion with
// its routines, pending and cancel.

#include "driver/kshim/io/Irp.h"

namespace kshim {

// nullptr when the pool has none; the request's locations are all free.
Irp* IoAllocateIrp(CCHAR stackSize, bool chargeQuota);
void IoFreeIrp(Irp* irp);
// Makes a completed request fit for another trip down the same stack.
void IoReuseIrp(Irp* irp, NTSTATUS status);

IoStackLocation* IoGetCurrentIrpStackLocation(Irp* irp);
IoStackLocation* IoGetNextIrpStackLocation(Irp* irp);
void IoSetNextIrpStackLocation(Irp* irp);
void IoSkipCurrentIrpStackLocation(Irp* irp);
// Copies all but the completion fields.
void IoCopyCurrentIrpStackLocationToNext(Irp* irp);
// Installs the routine in the next location, to be called for the outcomes chosen.
void IoSetCompletionRoutine(Irp* irp, PIO_COMPLETION_ROUTINE routine, void* context, bool invokeOnSuccess,
                            bool invokeOnError, bool invokeOnCancel);
void IoMarkIrpPending(Irp* irp);

// Moves to the next location, names the device in it and calls the device's driver. Running out
// of locations is a halt.
NTSTATUS IoCallDriver(Device* device, Irp* irp);
// Walks the locations upwards from the current one, calling each completion routine whose flags
// ask for the outcome, until one returns STATUS_MORE_PROCESSING_REQUIRED. Completing a request
// twice, with STATUS_PENDING, or with a cancel routine still set is a halt.
void IoCompleteRequest(Irp* irp, int8_t priorityBoost);

PDRIVER_CANCEL IoSetCancelRoutine(Irp* irp, PDRIVER_CANCEL routine);
// Marks the request canceled and calls its cancel routine with the cancel spin lock held (the
// routine releases it with IoReleaseCancelSpinLock(irp->CancelIrql)). True when one was called.
bool IoCancelIrp(Irp* irp);
void IoAcquireCancelSpinLock(KIRQL* irql);
void IoReleaseCancelSpinLock(KIRQL irql);

HANDLE IoGetRequestorProcessId(Irp* irp);
// Whether the request came from a 32-bit process, as its sender told the I/O manager.
bool IoIs32bitProcess(Irp* irp);

constexpr int8_t IO_NO_INCREMENT = 0;

} // namespace kshim
