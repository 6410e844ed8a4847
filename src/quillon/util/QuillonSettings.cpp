/*
 * Holds the process-wide settings object and lays text values from the registry over it. Loading
 * touches only the four fields read below, and leaves them all alone when the key cannot be
 * opened. Callers get a reference to the object itself, without a lock, so a later load or reset
 * changes what they see.
 */
#include "quillon/util/QuillonSettings.h"

#include "platform/registry/Registry.h"
#include "quillon/protocol/HelperProperty.h"

using namespace platform;

namespace {

QuillonSettings settings;

// A text value when it is there; quietly nothing otherwise (absent values are the normal case).
void readText(HKEY key, const char* name, std::string& out) {
    char text[1024];
    uint32_t size = sizeof text;
    uint32_t type = 0;
    if (regQueryValue(key, name, &type, text, &size) == kRegSuccess && type == REG_SZ && size > 0) {
        // A REG_SZ value may be stored without its terminator, so the text is ended within the
        // bytes received.
        text[size - 1] = '\0';
        out = text;
    }
}

} // namespace

QuillonSettings& quillon_settings() {
    return settings;
}

void quillon_settings_load() {
    HKEY key = nullptr;
    if (regOpenKey(HKEY_LOCAL_MACHINE, HELPER_QUILLON_KEY, KEY_READ, &key) != kRegSuccess)
        return;
    readText(key, "ClientProgram", settings.clientProgram);
    readText(key, "ClientGroup", settings.clientGroup);
    readText(key, "SecretFile", settings.secretFile);
    readText(key, "DriverImage", settings.driverImage);
    regCloseKey(key);
}

void quillon_settings_reset() {
    settings = QuillonSettings();
}
