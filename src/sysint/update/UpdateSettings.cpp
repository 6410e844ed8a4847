/*
 * Keeps the user's update choices as values under one registry key, read or written afresh on each
 * call with nothing cached. The switch is stored inverted, as a "disable" value, so an absent
 * value leaves updates on.
 */
#include "sysint/update/UpdateSettings.h"

#include "app/api/AmbrelRegistry.h"
#include "base/log/Logger.h"
#include "base/system/RegistryUtilities.h"

#include <cstdio>

namespace {

constexpr int kServerBytes = 255;

} // namespace

bool UpdateSettings::IsAutoUpdateEnabled() {
    DWORD disabled = 0;
    // A nonzero return means the value could not be read, which counts as enabled; so does a
    // number other than 1.
    return readRegistryDword(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey,
                             AmbrelRegistry::kDisableAutoUpdate, &disabled) != 0 ||
           disabled != 1;
}

void UpdateSettings::SetAutoUpdateEnabled(bool enabled) {
    if (!enabled) {
        writeRegistryDword(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey,
                           AmbrelRegistry::kDisableAutoUpdate, 1);
        return;
    }
    platform::HKEY key = nullptr;
    if (platform::regOpenKey(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, platform::KEY_WRITE, &key) !=
        0)
        return;
    // Enabling removes the value instead of writing 0, which brings back the state of a user who
    // never chose.
    platform::regDeleteValue(key, AmbrelRegistry::kDisableAutoUpdate);
    platform::regCloseKey(key);
}

bool UpdateSettings::setAutoUpdateServer(const char* server, uint16_t port) {
    if (server == nullptr)
        return false;
    char text[kServerBytes];
    // snprintf returns the full length even when it cuts the text. A server of 250 characters fits
    // with port 443, but ":8443" makes it 255 and it is refused.
    const int length = port == 443
                           ? std::snprintf(text, sizeof text, "%s", server)
                           : std::snprintf(text, sizeof text, "%s:%d", server, static_cast<int>(port));
    // The stored value must be readable back into kServerBytes with its terminator.
    if (length < 0 || length >= kServerBytes) {
        LOG_WARNING("Update server name is too long");
        return false;
    }
    return writeRegistryString(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey,
                               AmbrelRegistry::kUpdateServer, text, length + 1) == 0;
}

std::string UpdateSettings::getAutoUpdateServer() {
    char text[kServerBytes] = {};
    if (readRegistryString(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, AmbrelRegistry::kUpdateServer,
                           text, sizeof text) != 0)
        return "";
    return text;
}
