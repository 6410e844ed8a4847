#include "driver/tdi/entry/FilterDevice.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/tables/ObjectTableFree.h"

namespace zoclient {

using namespace kshim;

const char* transport_device_name(FilterIndex index) {
    static const char* const names[FILTER_COUNT] = {"\\Device\\Tcp", "\\Device\\Udp", "\\Device\\RawIp"};
    return names[index];
}

NTSTATUS attach_filter_device(DriverGlobals* globals, DriverObject* driver, FilterIndex index) {
    Device* filter = nullptr;
    NTSTATUS status = IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, true, &filter);
    if (!NT_SUCCESS(status))
        return status;
    filter->Flags |= DO_DIRECT_IO;
    Device* lower = nullptr;
    status = IoAttachDevice(filter, transport_device_name(index), &lower);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(filter);
        return status;
    }
    // Before the filter is known, so that no handler is wrapped that could not be given back.
    status = ot_reserve_restore_irp(globals, lower);
    if (!NT_SUCCESS(status)) {
        IoDetachDevice(lower);
        IoDeleteDevice(filter);
        return status;
    }
    filter->Flags &= ~DO_DEVICE_INITIALIZING;
    globals->filter_devices[index] = filter;
    globals->lower_devices[index] = lower;
    return STATUS_SUCCESS;
}

} // namespace zoclient
