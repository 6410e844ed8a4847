#pragma once

#include "base/text/StringUtilities.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// What one synchronisation carries. Whole: the user's whole state with the sync server's token and
// time stamps, only with the sync server that issued them. WithoutToken: the whole state but none of
// the sync server's bookkeeping, with a server the user chose himself that is not (yet) his stored
// sync server: one he names in the preferences, or an Access Point he trusts. WithoutLists: with any
// other Access Point; the favorites, the history and the trusted commands are not sent, and nothing
// of its reply is taken.
enum class SyncScope { Whole, WithoutToken, WithoutLists };

// The user's settings store, as far as the session controller reads and synchronises it.
class SyncSettings {
public:
    virtual ~SyncSettings() = default;

    // The setting "EnableAutoSync" is 1.
    virtual bool GetEnableAutoSync() = 0;
    // The stored sync server: a host, or a host, a colon and a port; "" for none.
    virtual std::string GetSyncServer() = 0;
    // Stores the sync server; another server than the stored one drops the token and time stamps
    // of the one it replaces.
    virtual void SetSyncServer(const std::string& host, uint16_t port) = 0;
    virtual void UpdateLastSyncTime() = 0;
    // The ClientSettings document of the user's settings; false when it cannot be made.
    virtual bool GenerateSettingsXml(std::string& out, SyncScope scope) = 0;
    // Reads a ClientSettings document from the Access Point and applies it when apply is set.
    virtual bool UpdateSettings(const std::string& document, bool apply, SyncScope scope) = 0;

    // Two servers in the stored form name the same one: the hosts ignoring case, no port is 443.
    static bool sameServer(const std::string& one, const std::string& other) {
        std::string oneHost, otherHost;
        unsigned long onePort = 0, otherPort = 0;
        split(one, oneHost, onePort);
        split(other, otherHost, otherPort);
        return !oneHost.empty() && compareNoCase(oneHost, otherHost) == 0 && onePort == otherPort;
    }
    // The stored form of host and port.
    static std::string serverText(const std::string& host, uint16_t port) {
        return port == kDefaultPort ? host : host + ":" + std::to_string(port);
    }

private:
    static constexpr uint16_t kDefaultPort = 443;

    static void split(const std::string& server, std::string& host, unsigned long& port) {
        host = substringBefore(server, ':');
        trim(host);
        port = server.find(':') == std::string::npos
                   ? kDefaultPort
                   : std::strtoul(substringAfter(server, ':').c_str(), nullptr, 10);
    }
};
