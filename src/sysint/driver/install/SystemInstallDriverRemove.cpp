/*
 * Takes a driver off the system: first its device or its load-order tag, then its service, then
 * its file. remove_driver runs the sequence, and install_driver uses it for kelp_clnt as well. An
 * error in the first step is held back until the rest is done, while a service that cannot be
 * found or a file that cannot be deleted ends the removal at once.
 */
#include "base/ezo/Ezo.h"
#include "base/system/WindowsVersion.h"
#include "base/text/SystemErrorText.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceDevices.h"
#include "platform/services/Services.h"
#include "sysint/driver/install/GroupOrderList.h"
#include "sysint/driver/install/InstallDriverErrors.h"
#include "sysint/driver/install/SystemInstallDriver.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// One hundred four-byte words, two more than set_driver_group_order reads, so a list of 98 words
// that grew there by two still fits: 392 + 8 = 400.
constexpr uint32_t kTagListSize = 400;

Ezo deviceError(const std::string& service, const char* function, uint32_t error) {
    Ezo failure(sysint::kDriverDeviceNotRemoved, "function", function);
    failure.addDetail("service", service);
    failure.addDetail("WinError", systemErrorText(error));
    return failure;
}

Ezo keyError(const char* function, int error) {
    Ezo failure(sysint::kDriverOrderNotReset, "function", function);
    failure.addDetail("WinError", systemErrorText(static_cast<uint32_t>(error)));
    failure.addDetail("key", grouporder::kKey);
    return failure;
}

} // namespace

void SystemInstallDriver::remove_driver_device(const std::string& service) {
    std::vector<std::string> instances;
    if (const uint32_t listed = platform::serviceDeviceInstances(service, instances))
        throw deviceError(service, "CM_Get_Device_ID_List_Size", listed);
    // The listing can succeed with no entries, which is turned into an error here. Of several
    // instances, only the first is removed below.
    if (instances.empty())
        throw deviceError(service, "SetupDiOpenDeviceInfo", platform::kNoSuchDeviceInstance);
    if (const uint32_t removed = platform::removeServiceDeviceInstance(service, instances.front()))
        throw deviceError(service, "SetupDiCallClassInstaller", removed);
}

void SystemInstallDriver::remove_driver_tag(const std::string& service) {
    platform::Services services;
    platform::ServiceConfig config;
    if (const uint32_t opened = openManager(true))
        throw serviceError(sysint::kDriverOrderNotReset, service, "OpenSCManager", opened);
    // The tag is taken from the service configuration, so this has to run before the service is
    // removed.
    if (const uint32_t found = services.queryConfig(service, config))
        throw serviceError(sysint::kDriverOrderNotReset, service, "OpenService", found);
    platform::HKEY key = nullptr;
    if (const int opened = platform::regOpenKey(platform::HKEY_LOCAL_MACHINE, grouporder::kKey,
                                                platform::KEY_ALL_ACCESS, &key))
        throw keyError("RegOpenKey", opened);
    std::string value(kTagListSize, '\0');
    uint32_t type = 0;
    uint32_t size = kTagListSize;
    int result = platform::regQueryValue(key, grouporder::kGroup, &type, value.data(), &size);
    if (result == 0) {
        value.resize(size);
        const std::string edited =
            grouporder::encode(grouporder::without(grouporder::decode(value), config.tag));
        result = platform::regSetValue(key, grouporder::kGroup, type, edited.data(),
                                       static_cast<uint32_t>(edited.size()));
        platform::regCloseKey(key);
        if (result != 0)
            throw keyError("RegSetValueEx", result);
        return;
    }
    platform::regCloseKey(key);
    throw keyError("RegQueryValueEx", result);
}

void SystemInstallDriver::remove_driver(const std::string& serviceName, const std::string& fileName) {
    std::optional<Ezo> heldBack;
    try {
        if (IsVistaOrLater())
            remove_driver_device(serviceName);
        else
            remove_driver_tag(serviceName);
    } catch (const Ezo& error) {
        heldBack = error;
    }
    if (const uint32_t opened = openManager(true))
        throw serviceError(sysint::kDriverNotRemoved, serviceName, "OpenSCManager", opened);
    platform::Services services;
    platform::ServiceConfig config;
    // For a service that is not registered, the tag step has already failed and been held back.
    // This throw takes the place of that error, and the file is left alone.
    if (const uint32_t found = services.queryConfig(serviceName, config))
        throw serviceError(sysint::kDriverNotRemoved, serviceName, "OpenService", found);
    if (IsVistaOrLater()) {
        // Waits up to two seconds; a driver that does not stop in that time does not prevent the
        // removal.
        try {
            stop_service(serviceName, 2000);
        } catch (const Ezo&) {
        }
    }
    // A failed removal is not thrown yet: the file is deleted first, and the caller learns of the
    // restart at the end.
    const bool restartNeeded = services.remove(serviceName) != platform::kServiceSuccess;

    const std::string path = installedPath(fileName);
    if (path.empty())
        throw Ezo(sysint::kDriverFileNotDeleted, "filename", "");
    // A file that is already gone counts as deleted.
    if (std::remove(path.c_str()) != 0 && errno != ENOENT)
        throw Ezo(sysint::kDriverFileNotDeleted, "filename", path);
    // The held error goes before the restart notice, so a caller who receives it is not told of a
    // needed restart.
    if (heldBack)
        throw *heldBack;
    if (restartNeeded)
        throw Ezo(sysint::kDriverRestartToRemove);
}
