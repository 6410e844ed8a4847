#pragma once

#include <cstdint>
#include <string>

// The user's settings store, as far as the session controller reads and synchronises it.
class SyncSettings {
public:
    virtual ~SyncSettings() = default;

    // The setting "EnableAutoSync" is 1.
    virtual bool GetEnableAutoSync() = 0;
    virtual void SetSyncServer(const std::string& host, uint16_t port) = 0;
    virtual void UpdateLastSyncTime() = 0;
    // The ClientSettings document of the user's settings; false when it cannot be made.
    virtual bool GenerateSettingsXml(std::string& out) = 0;
    // Reads a ClientSettings document from the Access Point and applies it when apply is set.
    virtual bool UpdateSettings(const std::string& document, bool apply) = 0;
};
