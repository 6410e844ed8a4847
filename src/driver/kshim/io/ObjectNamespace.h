#pragma once

// The names of devices and symbolic links, for the whole process, and the handles open on the
// devices they name: one lock covers both, so that a name is never resolved to a device that a
// driver's unload is deleting.

#include "driver/kshim/base/KernelTypes.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kshim {

class Device;
class DriverObject;

class ObjectNamespace {
public:
    static ObjectNamespace& instance();

    NTSTATUS addDevice(std::string_view name, Device* device);
    void removeDevice(std::string_view name);
    NTSTATUS addLink(std::string_view link, std::string_view target);
    NTSTATUS removeLink(std::string_view link);
    // Follows links; nullptr when the name leads to no device.
    Device* resolve(std::string_view name);

    // Counts a handle on the named device: STATUS_OBJECT_NAME_NOT_FOUND, STATUS_NO_SUCH_DEVICE
    // while its driver waits to unload, STATUS_ACCESS_DENIED when an exclusive device is open.
    NTSTATUS openDevice(std::string_view name, Device** device);
    // Drops a handle; the driver whose waiting unload may now run, else nullptr.
    DriverObject* closeDevice(Device* device);
    // Marks the driver as unloading; true when none of its devices is open, so it unloads now.
    bool beginUnload(DriverObject* driver);

private:
    Device* resolveLocked(std::string_view name);

    std::mutex mutex;
    std::map<std::string, Device*, std::less<>> devices;
    std::map<std::string, std::string, std::less<>> links;
};

} // namespace kshim
