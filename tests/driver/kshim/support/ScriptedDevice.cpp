/*
 * Builds a device on a driver of its own whose dispatch entries all lead to one routine, which
 * finds the test's function through the device extension and calls it. The extension holds only a
 * pointer; the object owns the function and must outlive any request. Attaching above another
 * stack is optional, and is undone before the device is deleted.
 */
#include "ScriptedDevice.h"

#include "driver/kshim/io/IrpFunctions.h"

#include <stdexcept>

namespace kshim::test {

namespace {

NTSTATUS dispatchToHandler(Device* device, Irp* irp) {
    return (**static_cast<DeviceHandler**>(device->DeviceExtension))(device, irp);
}

} // namespace

ScriptedDevice::ScriptedDevice(DeviceHandler handlerFunction, const char* name, bool exclusive)
    : driver(std::make_unique<DriverObject>("\\Driver\\Scripted")),
      handler(std::make_unique<DeviceHandler>(std::move(handlerFunction))) {
    for (PDRIVER_DISPATCH& routine : driver->MajorFunction)
        routine = dispatchToHandler;
    if (!NT_SUCCESS(IoCreateDevice(driver.get(), sizeof(DeviceHandler*), name, FILE_DEVICE_UNKNOWN, 0,
                                   exclusive, &device)))
        throw std::runtime_error("device not created");
    *static_cast<DeviceHandler**>(device->DeviceExtension) = handler.get();
}

ScriptedDevice::~ScriptedDevice() {
    // Set only by a successful attachAbove, so an unattached device skips the detach.
    if (lower != nullptr)
        IoDetachDevice(lower);
    IoDeleteDevice(device);
}

Device* ScriptedDevice::attachAbove(const char* name) {
    if (!NT_SUCCESS(IoAttachDevice(device, name, &lower)))
        throw std::runtime_error("not attached");
    return lower;
}

NTSTATUS completeRequest(Irp* irp, NTSTATUS status, ULONG_PTR information) {
    // The status goes in before completion, after which the request may be gone; the return value
    // therefore comes from the argument.
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

} // namespace kshim::test
