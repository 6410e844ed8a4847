#pragma once

// The names of devices and symbolic links, for the whole process.

#include "driver/kshim/base/KernelTypes.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kshim {

class Device;

class ObjectNamespace {
public:
    static ObjectNamespace& instance();

    NTSTATUS addDevice(std::string_view name, Device* device);
    void removeDevice(std::string_view name);
    NTSTATUS addLink(std::string_view link, std::string_view target);
    NTSTATUS removeLink(std::string_view link);
    // Follows links; nullptr when the name leads to no device.
    Device* resolve(std::string_view name);

private:
    std::mutex mutex;
    std::map<std::string, Device*, std::less<>> devices;
    std::map<std::string, std::string, std::less<>> links;
};

} // namespace kshim
