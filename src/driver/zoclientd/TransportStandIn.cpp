/*
 * Creates two named devices under one driver object and answers every request to them at once.
 * Opening, cleaning up and closing succeed; anything else is completed as not supported.
 */
#include "driver/zoclientd/TransportStandIn.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/kshim/io/IrpFunctions.h"

namespace zoclientd {

using namespace kshim;

namespace {

const char* const deviceNames[2] = {"\\Device\\Tcp", "\\Device\\RawIp"};

NTSTATUS dispatch(Device*, Irp* irp) {
    const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    const bool housekeeping = major == IRP_MJ_CREATE || major == IRP_MJ_CLEANUP || major == IRP_MJ_CLOSE;
    const NTSTATUS status = housekeeping ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

} // namespace

TransportStandIn::TransportStandIn() : driver(std::make_unique<DriverObject>("\\Driver\\Tcpip")) {
    for (PDRIVER_DISPATCH& routine : driver->MajorFunction)
        routine = dispatch;
    for (int index = 0; index < 2; ++index) {
        IoCreateDevice(driver.get(), 0, deviceNames[index], FILE_DEVICE_UNKNOWN, 0, false, &devices[index]);
        // A device made outside a driver's entry routine has to clear this flag itself before
        // others may attach to it.
        if (devices[index] != nullptr)
            devices[index]->Flags &= ~DO_DEVICE_INITIALIZING;
    }
}

TransportStandIn::~TransportStandIn() {
    // This runs before the members are destroyed, so the devices go while their driver object
    // still exists.
    for (Device* device : devices)
        if (device != nullptr)
            IoDeleteDevice(device);
}

} // namespace zoclientd
