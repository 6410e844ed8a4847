/*
 * Reads and writes single values of one fixed key under the current user's registry root, as
 * switches or short texts. A switch is on only as the number 1 and off by absence, so what a
 * writer stores reads back the same. Readers turn a failed read into the default; text writers log
 * the failure and report it to the caller.
 */
#include "app/settings/UserSettingsKey.h"

#include "app/api/AmbrelRegistry.h"
#include "base/log/Logger.h"
#include "base/system/RegistryUtilities.h"

bool UserSettingsKey::readSwitch(const char* name) {
    DWORD value = 0;
    return readRegistryDword(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, name, &value) == 0 &&
           value == 1;
}

void UserSettingsKey::writeSwitch(const char* name, bool on) {
    platform::HKEY key = nullptr;
    if (platform::regCreateKey(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, &key) != 0)
        return;
    if (on)
        platform::regSetDwordValue(key, name, 1);
    else
        platform::regDeleteValue(key, name);
    platform::regCloseKey(key);
}

std::string UserSettingsKey::readText(const char* name) {
    char text[kTextBytes] = {};
    if (readRegistryString(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, name, text, sizeof text) != 0)
        return "";
    return text;
}

bool UserSettingsKey::writeText(const char* name, const std::string& text, const char* openFailure,
                                const char* setFailure) {
    platform::HKEY key = nullptr;
    if (platform::regCreateKey(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, &key) != 0) {
        LOG_WARNING("%s", openFailure);
        return false;
    }
    // The result is kept until the handle is closed, so a failed store releases the key too.
    const bool stored = platform::regSetStringValue(key, name, text) == 0;
    platform::regCloseKey(key);
    if (!stored)
        LOG_WARNING("%s", setFailure);
    return stored;
}
