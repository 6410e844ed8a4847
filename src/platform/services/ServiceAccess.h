#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Who besides root may do what with a service: the key "<service's key>\Security" with one
// REG_DWORD access mask per trustee, named by its SID text ("S-1-5-32-545"). It is kept as the
// service's record; on this platform changing a service's state still needs root.

// Sets the trustee's mask, replacing the one it had (SET_ACCESS); 0, 1060, or the registry's error.
uint32_t setServiceAccess(const std::string& service, const std::string& sid, uint32_t rights);
// 0 with the mask; 1060; 2 when the trustee has no entry.
uint32_t queryServiceAccess(const std::string& service, const std::string& sid, uint32_t& rights);

} // namespace platform
