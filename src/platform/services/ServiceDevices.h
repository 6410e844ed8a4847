#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The device instances of a service, as the configuration manager lists them: the key
// "<service's key>\Enum" with "Count" and the instance ids as REG_SZ values "0", "1", ... A kernel
// driver's record gets its legacy instance "ROOT\LEGACY_<NAME>\0000" when it is made.

constexpr uint32_t kNoSuchDeviceInstance = 0xE000020B; // ERROR_NO_SUCH_DEVINST

// 0 with the ids in order (none when the key is missing); 1060 when the service does not exist.
uint32_t serviceDeviceInstances(const std::string& service, std::vector<std::string>& ids);
// Appends the id; 0, 1060, or the registry's error.
uint32_t addServiceDeviceInstance(const std::string& service, const std::string& id);
// Takes the id out of the list, the later ones moving up; 0, 1060, kNoSuchDeviceInstance.
uint32_t removeServiceDeviceInstance(const std::string& service, const std::string& id);

// "ROOT\LEGACY_<NAME>\0000" with the name in upper case.
std::string legacyDeviceInstance(const std::string& service);

} // namespace platform
