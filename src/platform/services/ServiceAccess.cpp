/*
 * Stores and reads one access mask per trustee in a service's "Security" subkey. Both functions
 * first open the service's own key, so a missing service gives 1060 before the subkey is touched,
 * and they close each key they open.
 */
#include "platform/services/ServiceAccess.h"

#include "platform/registry/Registry.h"
#include "platform/services/ServiceControl.h"
#include "platform/services/Services.h"

namespace platform {

uint32_t setServiceAccess(const std::string& service, const std::string& sid, uint32_t rights) {
    // Opened only to prove that the service exists; without this, regCreateKey would be asked to
    // make a "Security" key for a service nobody installed.
    HKEY existing = nullptr;
    if (regOpenKey(HKEY_LOCAL_MACHINE, serviceKey(service).c_str(), KEY_READ, &existing) != kRegSuccess)
        return kServiceDoesNotExist;
    regCloseKey(existing);
    HKEY key = nullptr;
    int result = regCreateKey(HKEY_LOCAL_MACHINE, (serviceKey(service) + "\\Security").c_str(), &key);
    if (result != kRegSuccess)
        return static_cast<uint32_t>(result);
    result = regSetDwordValue(key, sid.c_str(), rights);
    regCloseKey(key);
    return static_cast<uint32_t>(result);
}

uint32_t queryServiceAccess(const std::string& service, const std::string& sid, uint32_t& rights) {
    HKEY key = nullptr;
    if (regOpenKey(HKEY_LOCAL_MACHINE, serviceKey(service).c_str(), KEY_READ, &key) != kRegSuccess)
        return kServiceDoesNotExist;
    regCloseKey(key);
    if (regOpenKey(HKEY_LOCAL_MACHINE, (serviceKey(service) + "\\Security").c_str(), KEY_READ, &key) !=
        kRegSuccess)
        return kServiceFileNotFound;
    uint32_t type = 0;
    uint32_t size = sizeof rights;
    const int read = regQueryValue(key, sid.c_str(), &type, &rights, &size);
    regCloseKey(key);
    // A value of another type counts as no entry, so rights is meaningful only when the result is
    // 0.
    return read == kRegSuccess && type == REG_DWORD ? kServiceSuccess : kServiceFileNotFound;
}

} // namespace platform
