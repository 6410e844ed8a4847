/*
 * Brings the driver up and takes it down. DriverEntry allocates and publishes one WfpGlobals
 * block, and set_up fills it in a fixed order: lists, injection handle, timers, dispatch routines,
 * control device, callouts, engine objects. A failure at any of these steps runs the same
 * wfp_driver_unload as a normal unload, so the tear-down must cope with a half-built block and
 * tests pointers, handles and flags to see what exists. Control requests reach the block through
 * control_dispatch.
 */
#include "driver/wfp/entry/WfpDriverEntry.h"

#include "driver/common/DriverIoctlProtocol.h"
#include "driver/kshim/base/DebugLog.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/kshim/sync/KEvent.h"
#include "driver/kshim/wfp/FwpFunctions.h"
#include "driver/wfp/classify/InterfaceAddresses.h"
#include "driver/wfp/control/DeviceControl.h"
#include "driver/wfp/core/FlowRecord.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/core/WfpGlobals.h"
#include "driver/wfp/entry/Registration.h"
#include "driver/wfp/inject/Injection.h"
#include "driver/wfp/timers/Timers.h"

#include <new>

namespace zoclient::wfp {

using namespace kshim;

namespace {

// Runs only when release_wfp_lock has not cancelled the timer within 250000 units of 100 ns, which
// is 25 ms. It reports and leaves the lock as it is.
void lock_watchdog(KDpc*, void*, void*, void*) {
    DbgPrint("zoclient: global lock held over 25 ms\n");
}

// Prepares the timer without starting it; of the three set up this way, init_globals arms only the
// aging one.
void init_timer(WfpTimer* timer, int64_t dueTime, PKDEFERRED_ROUTINE routine, WfpGlobals* globals) {
    KeInitializeTimer(&timer->timer);
    KeInitializeDpc(&timer->dpc, routine, globals);
    timer->due_time = dueTime;
}

NTSTATUS init_globals(WfpGlobals* globals) {
    // Walks the addresses of the pointers so that each list is stored straight into the globals. A
    // failure leaves the later pointers null, and free_globals skips those.
    for (FlowList** list : {&globals->requests, &globals->tcp_flows, &globals->udp_flows,
                            &globals->injection_queue, &globals->interfaces}) {
        const NTSTATUS status = create_flow_list(list);
        if (!NT_SUCCESS(status))
            return status;
    }
    // injection_dpc drops a received packet whose new destination has no interface on record, so
    // the loopback address is entered from the start.
    NTSTATUS status = register_interface_address(globals, WFP_LOOPBACK_ADDRESS, WFP_LOOPBACK_INTERFACE, 0);
    if (!NT_SUCCESS(status))
        return status;
    status =
        FwpsInjectionHandleCreate(AF_INET_FAMILY, FWPS_INJECTION_TYPE_NETWORK | FWPS_INJECTION_TYPE_TRANSPORT,
                                  &globals->injection_handle);
    if (!NT_SUCCESS(status))
        return status;
    KeInitializeDpc(&globals->injection_dpc, injection_dpc, globals);
    KeInitializeSpinLock(&globals->lock);
    KeInitializeTimer(&globals->lock_watchdog);
    KeInitializeDpc(&globals->lock_watchdog_dpc, lock_watchdog, globals);
    init_timer(&globals->request_cleaner, WFP_REQUEST_CLEANER_DUE_TIME, request_cleaner_dpc, globals);
    init_timer(&globals->inactivity, WFP_INACTIVITY_DUE_TIME, inactivity_dpc, globals);
    init_timer(&globals->aging, WFP_AGING_DUE_TIME, aging_dpc, globals);
    // This holder carries no object, so the tear-down has only the holder itself to release.
    globals->cleaner_holder = append_object(globals->requests, nullptr, HOLDER_CLEANER);
    if (globals->cleaner_holder == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    arm_timer(&globals->aging);
    return STATUS_SUCCESS;
}

// The holder's kind is the only sign of what its object is and how to free it. A new kind that
// owns an object needs a branch here, or the object outlives the list. The object goes before its
// holder, which is the link to it.
void free_list_objects(FlowList* list) {
    while (list->first != nullptr) {
        Holder* holder = list->first;
        if (holder->kind == HOLDER_REQUEST || holder->kind == HOLDER_FLOW)
            free_flow_record(static_cast<FlowRecord*>(holder->object));
        else if (holder->kind == HOLDER_INJECT_SEND || holder->kind == HOLDER_INJECT_RECEIVE)
            free_injection_entry(static_cast<InjectionEntry*>(holder->object));
        else if (holder->kind == HOLDER_INTERFACE)
            ExFreePoolWithTag(holder->object, WFP_POOL_TAG);
        delete_holder(list, holder);
    }
    free_flow_list(list);
}

void free_globals(WfpGlobals* globals) {
    for (WfpTimer* timer : {&globals->inactivity, &globals->aging, &globals->request_cleaner}) {
        // Set-up can fail before init_timer has reached this timer; one without a clock is not
        // cancelled.
        if (timer->timer.clock != nullptr)
            KeCancelTimer(&timer->timer);
        timer->active = false;
    }
    // Cancelling a timer does not stop a DPC that is already queued or running. Waiting for those
    // here keeps them from using the lists freed below.
    KeFlushQueuedDpcs();
    if (globals->cleaner_holder != nullptr) {
        delete_holder(globals->requests, globals->cleaner_holder);
        globals->cleaner_holder = nullptr;
    }
    for (FlowList* list : {globals->requests, globals->tcp_flows, globals->udp_flows,
                           globals->injection_queue, globals->interfaces})
        if (list != nullptr)
            free_list_objects(list);
    if (globals->exceptions != nullptr)
        ExFreePoolWithTag(globals->exceptions, WFP_POOL_TAG);
    if (globals->controller_event != nullptr)
        ObDereferenceObject(globals->controller_event);
    if (globals->injection_handle != 0)
        FwpsInjectionHandleDestroy(globals->injection_handle);
}

// Serves create, close and cleanup, for which nothing is kept per handle. The status is returned
// as a constant because the request must not be touched once it is completed.
NTSTATUS complete_at_once(Device*, Irp* irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, 0);
    return STATUS_SUCCESS;
}

// Sequential dispatch: one control request at a time.
NTSTATUS control_dispatch(Device*, Irp* irp) {
    WfpGlobals* globals = wfp_globals();
    IoStackLocation* location = IoGetCurrentIrpStackLocation(irp);
    std::lock_guard queue(globals->control_queue);
    return wfp_evt_io_device_control(globals, irp, location->Parameters.DeviceIoControl.OutputBufferLength,
                                     location->Parameters.DeviceIoControl.InputBufferLength,
                                     location->Parameters.DeviceIoControl.IoControlCode);
}

NTSTATUS create_control_device(WfpGlobals* globals, DriverObject* driver) {
    Device* device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, 0, ZOCLIENT_DEVICE_NAME, FILE_DEVICE_UNKNOWN,
                                     FILE_DEVICE_SECURE_OPEN, true, &device);
    if (NT_SUCCESS(status)) {
        status = IoCreateSymbolicLink(ZOCLIENT_LINK_NAME, ZOCLIENT_DEVICE_NAME);
        if (NT_SUCCESS(status)) {
            device->Flags = (device->Flags | DO_BUFFERED_IO) & ~DO_DEVICE_INITIALIZING;
            // Stored only when the link exists too, so wfp_driver_unload can delete both on this
            // one test; when the link fails, the device is deleted here.
            globals->control_device = device;
        } else {
            IoDeleteDevice(device);
        }
    }
    return status;
}

NTSTATUS set_up(WfpGlobals* globals, DriverObject* driver) {
    NTSTATUS status = init_globals(globals);
    if (!NT_SUCCESS(status))
        return status;
    // The routines are in place before the device exists, since requests can arrive once it can be
    // opened.
    driver->MajorFunction[IRP_MJ_CREATE] = complete_at_once;
    driver->MajorFunction[IRP_MJ_CLOSE] = complete_at_once;
    driver->MajorFunction[IRP_MJ_CLEANUP] = complete_at_once;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = control_dispatch;
    driver->DriverUnload = wfp_driver_unload;
    status = create_control_device(globals, driver);
    if (!NT_SUCCESS(status))
        return status;
    status = register_callouts(globals->control_device);
    if (!NT_SUCCESS(status))
        return status;
    // Set before the engine objects are added, so that a failure there still gets the callouts
    // unregistered. A failure inside register_callouts has already undone its own part.
    globals->callouts_registered = true;
    return add_engine_objects();
}

} // namespace

NTSTATUS DriverEntry(DriverObject* driver, const char*) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(WfpGlobals), WFP_POOL_TAG);
    if (block == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The member initialisers run here; the nulls and zeros they leave are what the tear-down
    // tests after an early failure.
    auto* globals = new (block) WfpGlobals();
    // Published before set_up because wfp_driver_unload finds the block through this pointer.
    set_wfp_globals(globals);
    const NTSTATUS status = set_up(globals, driver);
    if (!NT_SUCCESS(status))
        wfp_driver_unload(driver);
    return status;
}

void wfp_driver_unload(DriverObject*) {
    WfpGlobals* globals = wfp_globals();
    if (globals == nullptr)
        return;
    // The classify functions reach the state through wfp_globals, so the engine must let go of
    // them before anything they use is freed.
    if (globals->callouts_registered) {
        delete_engine_objects();
        unregister_callouts();
    }
    free_globals(globals);
    if (globals->control_device != nullptr) {
        IoDeleteSymbolicLink(ZOCLIENT_LINK_NAME);
        IoDeleteDevice(globals->control_device);
    }
    set_wfp_globals(nullptr);
    // Counterpart of the placement new: the destructor is called by hand, then the raw block goes
    // back to the pool.
    globals->~WfpGlobals();
    ExFreePoolWithTag(globals, WFP_POOL_TAG);
}

} // namespace zoclient::wfp
