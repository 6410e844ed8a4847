#include "driver/kshim/io/ObjectNamespace.h"

#include "driver/kshim/base/NtStatus.h"

namespace kshim {

ObjectNamespace& ObjectNamespace::instance() {
    static ObjectNamespace names;
    return names;
}

NTSTATUS ObjectNamespace::addDevice(std::string_view name, Device* device) {
    std::lock_guard<std::mutex> lock(mutex);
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
    std::string current(name);
    // A bound on the hops, so that a loop of links fails instead of hanging.
    for (int hop = 0; hop < 8; ++hop) {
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

} // namespace kshim
