/*
 * Keeps the names of devices and links and decides who may open a device. Opening resolves the
 * name, checks the driver and the device and counts the handle in one step under the mutex.
 * Closing and beginUnload use the same counts, so the unload falls to whichever of them finds no
 * handle left.
 */
#include "driver/kshim/io/ObjectNamespace.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/DriverObject.h"

namespace kshim {

ObjectNamespace& ObjectNamespace::instance() {
    static ObjectNamespace names;
    return names;
}

NTSTATUS ObjectNamespace::addDevice(std::string_view name, Device* device) {
    std::lock_guard<std::mutex> lock(mutex);
    // Devices and links share one set of names, so a name leads to one or the other.
    if (devices.count(name) != 0 || links.count(name) != 0)
        return STATUS_OBJECT_NAME_COLLISION;
    devices.emplace(std::string(name), device);
    return STATUS_SUCCESS;
}

void ObjectNamespace::removeDevice(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = devices.find(name);
    if (found != devices.end())
        devices.erase(found);
}

NTSTATUS ObjectNamespace::addLink(std::string_view link, std::string_view target) {
    std::lock_guard<std::mutex> lock(mutex);
    if (devices.count(link) != 0 || links.count(link) != 0)
        return STATUS_OBJECT_NAME_COLLISION;
    links.emplace(std::string(link), std::string(target));
    return STATUS_SUCCESS;
}

NTSTATUS ObjectNamespace::removeLink(std::string_view link) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = links.find(link);
    if (found == links.end())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    links.erase(found);
    return STATUS_SUCCESS;
}

Device* ObjectNamespace::resolve(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex);
    return resolveLocked(name);
}

// The caller must hold the mutex, which is not recursive; openDevice therefore calls this instead
// of resolve().
Device* ObjectNamespace::resolveLocked(std::string_view name) {
    std::string current(name);
    // A bound on the hops, so that a loop of links fails instead of hanging.
    for (int hop = 0; hop < 8; ++hop) {
        // Each pass looks up one name, so 8 passes reach a device behind at most 7 links.
        auto device = devices.find(current);
        if (device != devices.end())
            return device->second;
        auto link = links.find(current);
        if (link == links.end())
            return nullptr;
        current = link->second;
    }
    return nullptr;
}

NTSTATUS ObjectNamespace::openDevice(std::string_view name, Device** device) {
    std::lock_guard<std::mutex> lock(mutex);
    *device = nullptr;
    Device* found = resolveLocked(name);
    if (found == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    DriverObject* driver = found->DriverObject;
    if (driver->unloadPending)
        return STATUS_NO_SUCH_DEVICE;
    // Tested under the same lock as the increment below, so two openers cannot both find an
    // exclusive device free.
    if (found->exclusive && found->openCount.load() != 0)
        return STATUS_ACCESS_DENIED;
    found->openCount.fetch_add(1);
    ++driver->openHandles;
    *device = found;
    return STATUS_SUCCESS;
}

DriverObject* ObjectNamespace::closeDevice(Device* device) {
    std::lock_guard<std::mutex> lock(mutex);
    device->openCount.fetch_sub(1);
    DriverObject* driver = device->DriverObject;
    if (--driver->openHandles != 0 || !driver->unloadPending)
        return nullptr;
    // The driver is handed back rather than unloaded here, so the unload can run after the mutex
    // is released; removeDevice takes that mutex too.
    return driver;
}

bool ObjectNamespace::beginUnload(DriverObject* driver) {
    std::lock_guard<std::mutex> lock(mutex);
    // From here on openDevice refuses the driver's devices, so the count can only fall. If it is
    // not 0 yet, the closeDevice that brings it there returns the driver.
    driver->unloadPending = true;
    return driver->openHandles == 0;
}

} // namespace kshim
