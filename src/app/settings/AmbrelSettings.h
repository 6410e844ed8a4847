#pragma once

#include "app/api/SyncSettings.h"
#include "app/settings/SyncEnableFlags.h"

#include <cstdint>
#include <string>

// The user's own settings that belong to settings synchronisation, kept in the user's settings key
// (AmbrelRegistry). It holds no data: every call opens the key, reads or writes one or a few values
// and closes it, so any object sees the registry's current content and calls need no lock.
// Readers answer the defaults (false, "") when the key or a value is missing or unreadable.
class AmbrelSettings : public SyncSettings {
public:
    SyncEnableFlags GetEnableSync();
    // Switches that are off are deleted.
    void SetEnableSync(const SyncEnableFlags& flags);
    bool GetEnableAutoSync() override;
    void SetEnableAutoSync(bool enabled);

    // Opaque texts of the sync server, stored as received; a setter answers false (and logs) when
    // the value cannot be stored. A null text stores "".
    std::string GetLocalTrans();
    bool SetLocalTrans(const char* trans);
    std::string GetSettingsUpLoadTime();
    bool SetSettingsUpLoadTime(const char* time);
    std::string GetSettingsDownLoadTime();
    bool SetSettingsDownLoadTime(const char* time);

    std::string GetSyncServer();
    // Stores the host alone for port 443, else host ":" port, with the port taken modulo 65536. A
    // text the reader could not take back is not stored.
    void SetSyncServer(const char* host, int port);
    void SetSyncServer(const std::string& host, uint16_t port) override;

    // The local date and time of the last successful synchronisation, as display text.
    std::string GetLastSyncTime();
    // Stores now as the short date and the time of the user's LC_TIME locale, one blank between.
    void SetLastSyncTime();
    void UpdateLastSyncTime() override;

    // The settings document does not exist yet: both answer false.
    bool GenerateSettingsXml(std::string& out) override;
    bool UpdateSettings(const std::string& document, bool apply) override;

    // Between the ANSI code page and UTF-8, through UTF-16. Both are UTF-8 here, so valid text comes
    // back unchanged; text that is not valid UTF-8 gives "".
    static std::string ToUtf8(const std::string& text);
    static std::string FromUtf8(const std::string& text);
    // "true" in any case is true; everything else, "false" included, is false.
    static bool StringToBool(const std::string& text);
};
