/*
 * Creates and deletes devices and links them into stacks. A device sits in two structures: its
 * driver's list through NextDevice, and a stack through AttachedDevice (up) and attachedTo (down),
 * whose two ends are set and cleared together here under deviceStackMutex. Names are left to
 * ObjectNamespace. A stack has to be taken apart with IoDetachDevice before IoDeleteDevice accepts
 * its devices.
 */
#include "driver/kshim/io/DeviceFunctions.h"

#include "driver/kshim/base/BugCheck.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/ObjectNamespace.h"

#include <mutex>

namespace kshim {

namespace {

// Device stacks change rarely; one lock keeps attach, detach and the walks consistent.
std::recursive_mutex& deviceStackMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace

NTSTATUS IoCreateDevice(DriverObject* driver, ULONG extensionSize, const char* name, ULONG deviceType,
                        ULONG characteristics, bool exclusive, Device** device) {
    *device = nullptr;
    auto* created = new Device();
    if (name != nullptr) {
        created->name = name;
        // The name is claimed before the device joins the driver's list, so a failure here needs
        // no unlinking, only the delete.
        const NTSTATUS status = ObjectNamespace::instance().addDevice(name, created);
        if (!NT_SUCCESS(status)) {
            delete created;
            return status;
        }
    }
    created->DriverObject = driver;
    created->DeviceType = deviceType;
    created->Characteristics = characteristics;
    created->exclusive = exclusive;
    created->Flags = DO_DEVICE_INITIALIZING;
    if (extensionSize != 0)
        created->DeviceExtension = ::operator new(extensionSize);
    std::lock_guard<std::recursive_mutex> lock(deviceStackMutex());
    // New devices go to the front, so DeviceObject is the one created last.
    created->NextDevice = driver->DeviceObject;
    driver->DeviceObject = created;
    *device = created;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(Device* device) {
    std::lock_guard<std::recursive_mutex> lock(deviceStackMutex());
    if (device->AttachedDevice != nullptr || device->attachedTo != nullptr)
        KeBugCheckEx(DRIVER_VERIFIER_DETECTED_VIOLATION, "deleting a device that is still attached");
    if (!device->name.empty())
        ObjectNamespace::instance().removeDevice(device->name);
    // link points at the pointer that leads to the device, so the first in the list and a later
    // one are unlinked the same way.
    for (Device** link = &device->DriverObject->DeviceObject; *link != nullptr; link = &(*link)->NextDevice) {
        if (*link == device) {
            *link = device->NextDevice;
            break;
        }
    }
    ::operator delete(device->DeviceExtension);
    delete device;
}

NTSTATUS IoCreateSymbolicLink(const char* link, const char* deviceName) {
    return ObjectNamespace::instance().addLink(link, deviceName);
}

NTSTATUS IoDeleteSymbolicLink(const char* link) {
    return ObjectNamespace::instance().removeLink(link);
}

NTSTATUS IoAttachDevice(Device* source, const char* targetName, Device** attachedTo) {
    *attachedTo = nullptr;
    Device* target = ObjectNamespace::instance().resolve(targetName);
    if (target == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    *attachedTo = IoAttachDeviceToDeviceStack(source, target);
    return STATUS_SUCCESS;
}

Device* IoAttachDeviceToDeviceStack(Device* source, Device* target) {
    // IoGetAttachedDevice takes this lock again on the same thread, which is why the mutex is
    // recursive. Holding it throughout keeps another device from being attached to top in between.
    std::lock_guard<std::recursive_mutex> lock(deviceStackMutex());
    Device* top = IoGetAttachedDevice(target);
    top->AttachedDevice = source;
    source->attachedTo = top;
    // Above a device with StackSize 1 the source gets 2: one location for itself and one for the
    // device below.
    source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    return top;
}

void IoDetachDevice(Device* target) {
    std::lock_guard<std::recursive_mutex> lock(deviceStackMutex());
    Device* above = target->AttachedDevice;
    // With nothing attached there is nothing to undo, so a second detach changes nothing.
    if (above == nullptr)
        return;
    above->attachedTo = nullptr;
    target->AttachedDevice = nullptr;
}

Device* IoGetAttachedDevice(Device* device) {
    std::lock_guard<std::recursive_mutex> lock(deviceStackMutex());
    while (device->AttachedDevice != nullptr)
        device = device->AttachedDevice;
    return device;
}

Device* IoGetRelatedDeviceObject(FileObject* file) {
    return IoGetAttachedDevice(file->DeviceObject);
}

} // namespace kshim
