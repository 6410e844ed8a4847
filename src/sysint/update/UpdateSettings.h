#pragma once

#include <cstdint>
#include <string>

// The update settings of the user (HKCU "Software\Tarnhollow\Ambrel"): "DisableAutoUpdate" and
// "UpdateServer" (host, or host ":" port).
class UpdateSettings {
public:
    // False only when "DisableAutoUpdate" reads as 1 (whatever its type).
    static bool IsAutoUpdateEnabled();
    static void SetAutoUpdateEnabled(bool enabled);
    // Stores server alone for port 443, else server ":" port; a server that does not fit in 254
    // characters with its port is refused (nothing stored, false).
    static bool setAutoUpdateServer(const char* server, uint16_t port);
    // "" when missing or unreadable.
    static std::string getAutoUpdateServer();
};
