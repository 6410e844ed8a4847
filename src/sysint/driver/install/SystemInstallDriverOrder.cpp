/*
 * Moves the driver's tag behind that of tcpip in the registry list that orders the members of a
 * service group. It takes both tags from the service configurations, then reads, edits and writes
 * back the whole value, throwing an Ezo that names the step that failed.
 */
#include "base/ezo/Ezo.h"
#include "base/text/SystemErrorText.h"
#include "platform/registry/Registry.h"
#include "platform/services/Services.h"
#include "sysint/driver/install/GroupOrderList.h"
#include "sysint/driver/install/InstallDriverErrors.h"
#include "sysint/driver/install/SystemInstallDriver.h"

#include <string>

namespace {

// 98 words at most: the working copy keeps room for the two that the edit may add.
constexpr uint32_t kMaxTagList = 392;

uint32_t tagOf(platform::Services& services, const std::string& service) {
    platform::ServiceConfig config;
    if (const uint32_t found = services.queryConfig(service, config))
        throw Ezo(sysint::kDriverOrderOpenService, ("OpenService(" + service + ")").c_str(),
                  systemErrorText(found));
    return config.tag;
}

} // namespace

void SystemInstallDriver::set_driver_group_order() {
    if (const uint32_t opened = openManager(true))
        throw Ezo(sysint::kDriverServiceNotMade, "OpenSCManager", systemErrorText(opened));
    platform::Services services;
    // Both tags are fetched before the key is opened, so a missing service throws with no handle
    // to close.
    const uint32_t own = tagOf(services, kService);
    const uint32_t tcpip = tagOf(services, "tcpip");

    platform::HKEY key = nullptr;
    if (const int opened = platform::regOpenKey(platform::HKEY_LOCAL_MACHINE, grouporder::kKey,
                                                platform::KEY_ALL_ACCESS, &key))
        throw Ezo(sysint::kDriverOrderOpenKey, "RegOpenKey(GroupOrderList)",
                  systemErrorText(static_cast<uint32_t>(opened)));
    std::string value(kMaxTagList, '\0');
    uint32_t type = 0;
    uint32_t size = kMaxTagList;
    if (const int read = platform::regQueryValue(key, grouporder::kGroup, &type, value.data(), &size)) {
        platform::regCloseKey(key);
        throw Ezo(sysint::kDriverOrderRead, "RegQueryValueEx", systemErrorText(static_cast<uint32_t>(read)));
    }
    // Cuts the buffer to the bytes actually read; otherwise the zero padding would be decoded as
    // further words of the list.
    value.resize(size);
    const std::string edited =
        grouporder::encode(grouporder::placedAfter(grouporder::decode(value), own, tcpip));
    // The type found on reading is written back unchanged. The key is closed before the result is
    // checked, so both outcomes release it.
    const int written = platform::regSetValue(key, grouporder::kGroup, type, edited.data(),
                                              static_cast<uint32_t>(edited.size()));
    platform::regCloseKey(key);
    if (written != 0)
        throw Ezo(sysint::kDriverOrderWrite, "RegSetValueEx",
                  systemErrorText(static_cast<uint32_t>(written)));
}
