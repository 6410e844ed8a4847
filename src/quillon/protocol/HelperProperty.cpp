/*
 * Wraps single registry values under HKEY_LOCAL_MACHINE so that callers deal with one plain
 * result. Each call opens the key, does one operation and closes the handle before it looks at the
 * outcome, so that the failure paths need no clean-up of their own. Reading and deleting need an
 * existing key, while setting creates a missing one.
 */
#include "quillon/protocol/HelperProperty.h"

#include "base/log/Logger.h"
#include "platform/registry/Registry.h"

using namespace platform;

int helper_property_get(const char* key, const char* name, uint32_t* type, void* data, uint32_t* size) {
    HKEY handle = nullptr;
    const int opened = regOpenKey(HKEY_LOCAL_MACHINE, key, KEY_READ, &handle);
    if (opened != kRegSuccess) {
        LOG_ERROR("PROP: FAILED TO OPEN KEY (%d)", opened);
        return -1;
    }
    const int queried = regQueryValue(handle, name, type, data, size);
    regCloseKey(handle);
    if (queried != kRegSuccess) {
        LOG_ERROR("PROP: FAILED TO QUERY KEY");
        return -1;
    }
    return 0;
}

int helper_property_set(const char* key, const char* name, uint32_t type, const void* data, uint32_t size) {
    HKEY handle = nullptr;
    if (regCreateKey(HKEY_LOCAL_MACHINE, key, &handle) != kRegSuccess) {
        LOG_ERROR("PROP: FAILED TO OPEN KEY");
        return -1;
    }
    const int set = regSetValue(handle, name, type, data, size);
    regCloseKey(handle);
    if (set != kRegSuccess) {
        LOG_ERROR("PROP: FAILED TO SET VALUE");
        return -1;
    }
    return 0;
}

int helper_property_del(const char* name) {
    HKEY handle = nullptr;
    // Opened, not created: with no network key there is nothing to delete, and the call reports
    // failure.
    if (regOpenKey(HKEY_LOCAL_MACHINE, HELPER_NETWORK_KEY, KEY_ALL_ACCESS, &handle) != kRegSuccess) {
        LOG_ERROR("PROP: FAILED TO OPEN KEY");
        return -1;
    }
    const int deleted = regDeleteValue(handle, name);
    regCloseKey(handle);
    if (deleted != kRegSuccess) {
        LOG_ERROR("PROP: FAILED TO DELETE KEY");
        return -1;
    }
    return 0;
}

bool helper_property_exists(const char* key, const char* name) {
    HKEY handle = nullptr;
    // A key that cannot be opened, for whatever reason, counts as the value being absent.
    if (regOpenKey(HKEY_LOCAL_MACHINE, key, KEY_READ, &handle) != kRegSuccess)
        return false;
    uint32_t size = 0;
    // No data buffer is passed, since only the value's presence matters and not its type or
    // contents.
    const bool found = regQueryValue(handle, name, nullptr, nullptr, &size) == kRegSuccess;
    regCloseKey(handle);
    return found;
}
