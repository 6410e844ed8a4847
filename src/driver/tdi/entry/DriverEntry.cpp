#include "driver/tdi/entry/DriverEntry.h"

#include "driver/common/DriverIoctlProtocol.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/DriverObjectGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/core/GlobalObjects.h"
#include "driver/tdi/entry/DeviceDispatch.h"
#include "driver/tdi/entry/DriverUnload.h"
#include "driver/tdi/entry/FilterDevice.h"

namespace zoclient {

using namespace kshim;

namespace {

// Exclusive: the one open handle is the controller's.
NTSTATUS create_control_device(DriverGlobals* globals, DriverObject* driver) {
    Device* device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, 0, ZOCLIENT_DEVICE_NAME, 0, 0, true, &device);
    if (!NT_SUCCESS(status))
        return status;
    status = IoCreateSymbolicLink(ZOCLIENT_LINK_NAME, ZOCLIENT_DEVICE_NAME);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    globals->control_device = device;
    return STATUS_SUCCESS;
}

NTSTATUS set_up(DriverGlobals* globals, DriverObject* driver) {
    init_global_lock(globals);
    NTSTATUS status = init_global_objects(globals);
    if (!NT_SUCCESS(status))
        return status;
    globals->objects_ready = true;
    for (int major = 0; major < IRP_MJ_PNP; ++major)
        driver->MajorFunction[major] = DeviceDispatch;
    driver->DriverUnload = driver_unload;
    status = create_control_device(globals, driver);
    if (!NT_SUCCESS(status))
        return status;
    for (int index = 0; index < FILTER_COUNT; ++index) {
        status = attach_filter_device(globals, driver, static_cast<FilterIndex>(index));
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS DriverEntry(DriverObject* driver, const char*) {
    DriverGlobals* globals = nullptr;
    NTSTATUS status = create_driver_globals(driver, &globals);
    if (!NT_SUCCESS(status))
        return status;
    status = set_up(globals, driver);
    if (!NT_SUCCESS(status))
        driver_unload(driver);
    return status;
}

} // namespace zoclient
