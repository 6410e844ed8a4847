#pragma once

#include <cstdint>
#include <string>

// What one synchronisation carries. Whole: the user's whole state, with the sync server he chose
// himself (in the preferences, or an Access Point he trusts). WithoutLists: with any other Access
// Point; the favorites, the history and the trusted commands are not sent, and nothing of its reply
// is taken.
enum class SyncScope { Whole, WithoutLists };

// The user's settings store, as far as the session controller reads and synchronises it.
class SyncSettings {
public:
    virtual ~SyncSettings() = default;

    // The setting "EnableAutoSync" is 1.
    virtual bool GetEnableAutoSync() = 0;
    // The stored sync server: a host, or a host, a colon and a port; "" for none.
    virtual std::string GetSyncServer() = 0;
    virtual void SetSyncServer(const std::string& host, uint16_t port) = 0;
    virtual void UpdateLastSyncTime() = 0;
    // The ClientSettings document of the user's settings; false when it cannot be made.
    virtual bool GenerateSettingsXml(std::string& out, SyncScope scope) = 0;
    // Reads a ClientSettings document from the Access Point and applies it when apply is set.
    virtual bool UpdateSettings(const std::string& document, bool apply, SyncScope scope) = 0;
};
