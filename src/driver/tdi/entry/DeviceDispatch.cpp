#include "driver/tdi/entry/DeviceDispatch.h"

#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IoManagerFunctions.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/tdi/TdiBuild.h"
#include "driver/tdi/control/ProcessIoctlRequest.h"
#include "driver/tdi/core/DriverAssert.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/DriverObjectGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/core/IrpHandling.h"
#include "driver/tdi/handlers/TdiHandlerTable.h"

namespace zoclient {

using namespace kshim;

namespace {

constexpr ULONG IOCTL_TRANSFER_TYPE(ULONG code) {
    return code & 3;
}

bool is_controller(DriverGlobals* globals, HANDLE process) {
    acquire_global_lock(globals);
    const bool controller = globals->g_got_control != 0 && globals->g_got_control == process;
    release_global_lock(globals);
    return controller;
}

NTSTATUS filter_dispatch(DriverGlobals* globals, Device* device, Irp* irp) {
    IrpHandling handling;
    init_irp_handling(globals, device, irp, &handling);
    // The controller's own tunnels are never intercepted.
    if (is_controller(globals, PsGetCurrentProcessId()))
        return complete_or_forward_irp(&handling);
    switch (handling.stack->MajorFunction) {
    case IRP_MJ_CREATE:
        tdi_create_handler(handling);
        break;
    case IRP_MJ_DEVICE_CONTROL:
        if (KeGetCurrentIrql() == PASSIVE_LEVEL && NT_SUCCESS(TdiMapUserRequest(device, irp, handling.stack)))
            dispatch_tdi_request(handling);
        break;
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
        dispatch_tdi_request(handling);
        break;
    case IRP_MJ_CLEANUP:
        tdi_cleanup_handler(handling);
        break;
    default:
        break;
    }
    if (handling.pending && handling.status_ == 0)
        return STATUS_PENDING;
    return complete_or_forward_irp(&handling);
}

NTSTATUS control_dispatch(DriverGlobals* globals, Irp* irp) {
    IoStackLocation* stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_CLOSE) {
        // Closing the one handle ends control; held requests stay held.
        acquire_global_lock(globals);
        globals->g_got_control = 0;
        release_global_lock(globals);
    }
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL)
        return complete_irp_with(irp, STATUS_SUCCESS);
    const ULONG ioctl = stack->Parameters.DeviceIoControl.IoControlCode;
    uint8_t* buffer = nullptr;
    if (IOCTL_TRANSFER_TYPE(ioctl) == METHOD_NEITHER)
        DASSERT(globals, IOCTL_TRANSFER_TYPE(ioctl) != METHOD_NEITHER);
    else
        buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    uint32_t length = stack->Parameters.DeviceIoControl.InputBufferLength;
    const NTSTATUS status =
        process_ioctl_request(globals, ioctl, buffer, &length,
                              stack->Parameters.DeviceIoControl.OutputBufferLength, IoIs32bitProcess(irp));
    return complete_irp_with(irp, status, length);
}

} // namespace

NTSTATUS DeviceDispatch(Device* device, Irp* irp) {
    DriverGlobals* globals = driver_globals(device->DriverObject);
    if (globals != nullptr && device == globals->control_device)
        return control_dispatch(globals, irp);
    if (globals != nullptr)
        for (Device* filter : globals->filter_devices)
            if (filter != nullptr && device == filter)
                return filter_dispatch(globals, device, irp);
    return complete_irp_with(irp, STATUS_SUCCESS);
}

} // namespace zoclient
