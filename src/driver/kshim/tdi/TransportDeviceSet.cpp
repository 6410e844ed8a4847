/*
 * Creates up to three named devices under one driver object and leads every request on them back
 * to the object that owns them. The driver's dispatch table holds plain function pointers, so each
 * device extension stores a pointer to its set; the static routine recovers it and calls the
 * owner's function.
 */
#include "driver/kshim/tdi/TransportDeviceSet.h"

#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/kshim/tdi/TdiCreateAttribute.h"

#include <cstring>

namespace kshim {

namespace {

// Indexed in step with devices, so the order here decides what device(0) to device(2) return.
constexpr uint8_t setProtocols[3] = {6, 17, 0};

} // namespace

NTSTATUS TransportDeviceSet::route(Device* device, Irp* irp) {
    TransportDeviceSet* set = nullptr;
    // The extension holds just this pointer, written by the constructor; it is copied out as raw
    // bytes.
    std::memcpy(&set, device->DeviceExtension, sizeof set);
    return set->dispatch(device, irp);
}

TransportDeviceSet::TransportDeviceSet(const char* driverName, Dispatch dispatch)
    : dispatch(std::move(dispatch)), driver(std::make_unique<DriverObject>(driverName)) {
    for (PDRIVER_DISPATCH& routine : driver->MajorFunction)
        routine = route;
    for (int index = 0; index < 3; ++index) {
        IoCreateDevice(driver.get(), sizeof(TransportDeviceSet*), transportDeviceName(setProtocols[index]),
                       FILE_DEVICE_UNKNOWN, 0, false, &devices[index]);
        // A device that could not be made stays null and the others are still set up.
        if (devices[index] == nullptr)
            continue;
        TransportDeviceSet* self = this;
        std::memcpy(devices[index]->DeviceExtension, &self, sizeof self);
        // Cleared only after the extension is filled, because the flag marks a device as not yet
        // ready and route depends on that pointer.
        devices[index]->Flags &= ~DO_DEVICE_INITIALIZING;
    }
}

// Devices go first, while the driver object they belong to still exists; the driver member is
// destroyed after this body.
TransportDeviceSet::~TransportDeviceSet() {
    for (int index = 0; index < 3; ++index)
        remove(index);
}

uint8_t TransportDeviceSet::protocolOf(const Device* device) const {
    for (int index = 0; index < 3; ++index)
        if (devices[index] == device)
            return setProtocols[index];
    // The same 0 also stands for the raw device, so the result alone does not prove that the
    // device belongs to the set.
    return 0;
}

void TransportDeviceSet::remove(int index) {
    if (devices[index] != nullptr)
        IoDeleteDevice(devices[index]);
    // Clearing the slot makes a second removal, including the destructor's, do nothing.
    devices[index] = nullptr;
}

} // namespace kshim
