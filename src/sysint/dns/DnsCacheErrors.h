#pragma once

#include <cstdint>

// Ezo codes of the DNS cache restart and the system's DNS server list.
namespace sysint {

constexpr uint32_t kDnsCacheOutOfMemory = 5030124;  // "Out of memory"
constexpr uint32_t kDnsCacheReloadFailed = 5030126; // "Could not reload Dnscache service"
constexpr uint32_t kDnsSettingUnreadable = 5030127; // "Could not retrieve value from registry"

} // namespace sysint
