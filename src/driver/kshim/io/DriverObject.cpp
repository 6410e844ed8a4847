/*
 * Runs a driver's life: loadDriver calls the entry routine on a fresh DriverObject, and
 * completeUnload calls the unload routine and frees the object. A failed load and an unload both
 * pass through haltOnLeftDevices, which returns only if the driver has no device left. An unload
 * may be put off: unloadDriver then returns false, and completeUnload runs at the last close.
 */
#include "driver/kshim/io/DriverObject.h"

#include "driver/kshim/base/BugCheck.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/kshim/io/Irp.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/io/ObjectNamespace.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/pool/PoolTag.h"

#include <cstring>

namespace kshim {

namespace {

// The halt comes after the leftovers are gone, so that a test that shows it leaks nothing.
void haltOnLeftDevices(DriverObject* driver, const char* what) {
    if (driver->DeviceObject == nullptr)
        return;
    // IoDeleteDevice takes the device out of the driver's list, so DeviceObject moves on each
    // round until it is null.
    while (driver->DeviceObject != nullptr) {
        Device* device = driver->DeviceObject;
        // IoDeleteDevice halts on an attached device, so this one is first taken off the device
        // below it.
        if (device->attachedTo != nullptr)
            IoDetachDevice(device->attachedTo);
        device->AttachedDevice = nullptr;
        IoDeleteDevice(device);
    }
    // Must come before the halt, which throws: the callers' own delete is then not reached, so the
    // object is freed once.
    delete driver;
    KeBugCheckEx(DRIVER_VERIFIER_DETECTED_VIOLATION, what);
}

constexpr uint32_t driverExtensionTag = poolTag("Drv ");

// Completes the request itself, so that a sender is not left waiting on a function the driver did
// not set.
NTSTATUS invalidDeviceRequest(Device*, Irp* irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

} // namespace

DriverObject::DriverObject(std::string name) : DriverName(std::move(name)) {
    for (PDRIVER_DISPATCH& routine : MajorFunction)
        routine = invalidDeviceRequest;
}

DriverObject::~DriverObject() {
    if (extension != nullptr)
        KPool::instance().release(extension, driverExtensionTag);
}

NTSTATUS IoAllocateDriverObjectExtension(DriverObject* driver, void* clientId, ULONG size, void** extension) {
    *extension = nullptr;
    // There is one slot per driver: a second request fails even with another clientId.
    if (driver->extension != nullptr)
        return STATUS_OBJECT_NAME_COLLISION;
    void* block = KPool::instance().allocate(size, driverExtensionTag);
    if (block == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(block, 0, size);
    driver->extension = block;
    driver->extensionClientId = clientId;
    *extension = block;
    return STATUS_SUCCESS;
}

void* IoGetDriverObjectExtension(DriverObject* driver, void* clientId) {
    return driver->extensionClientId == clientId ? driver->extension : nullptr;
}

NTSTATUS loadDriver(PDRIVER_INITIALIZE entry, const char* name, DriverObject** driver) {
    *driver = nullptr;
    auto* loaded = new DriverObject(name);
    const NTSTATUS status = entry(loaded, name);
    if (!NT_SUCCESS(status)) {
        haltOnLeftDevices(loaded, "a driver that failed to load left a device");
        delete loaded;
        return status;
    }
    *driver = loaded;
    return status;
}

bool unloadDriver(DriverObject* driver) {
    if (!ObjectNamespace::instance().beginUnload(driver))
        return false;
    completeUnload(driver);
    return true;
}

void completeUnload(DriverObject* driver) {
    if (driver->DriverUnload != nullptr)
        driver->DriverUnload(driver);
    haltOnLeftDevices(driver, "a driver unloaded with a device left");
    delete driver;
}

} // namespace kshim
