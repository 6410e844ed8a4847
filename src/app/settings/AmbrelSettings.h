#pragma once

#include "app/api/SyncSettings.h"
#include "app/settings/DiagnosticLogSettings.h"
#include "app/settings/GeneralSettings.h"
#include "app/settings/SyncEnableFlags.h"

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

class DiagnosticsStore;
struct Bookmark;
struct SettingsState;

// The user's own settings that belong to settings synchronisation, kept in the user's settings key
// (AmbrelRegistry). It holds no data: every call opens the key, reads or writes one or a few values
// and closes it, so any object sees the registry's current content and calls need no lock.
// Readers answer the defaults (false, "") when the key or a value is missing or unreadable.
class AmbrelSettings : public SyncSettings {
public:
    // What the store reaches outside the registry; empty members are left out.
    struct Neighbours {
        // The Access Points of the loaded configurations.
        std::function<void(std::list<std::string>&)> accessPoints;
        // Refreshes the open favorites window; called on the synchronising thread, so it posts.
        std::function<void()> favoritesChanged;
        // The three components' log settings; null: received ones are not stored (logged) and
        // none are sent.
        DiagnosticsStore* diagnostics = nullptr;
        // The program the desktop entries start; "" is the running program.
        std::string programPath;
        // Shows received preferences on the preferences window when it is visible (they are stored
        // already); called on the synchronising thread, so it posts.
        std::function<void(const GeneralSettings& general, const std::list<std::string>& trustedCommands,
                           const DiagnosticLogMap& diagnostics)>
            preferencesReceived;
        // Refreshes the time of the last synchronisation on the open preferences window; posts.
        std::function<void()> lastSyncTimeChanged;
    };

    AmbrelSettings() = default;
    explicit AmbrelSettings(Neighbours neighbours) : neighbours(std::move(neighbours)) {}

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

    std::string GetSyncServer() override;
    // Stores the host alone for port 443, else host ":" port, with the port taken modulo 65536. A
    // text the reader could not take back is not stored. Another server than the stored one drops
    // the three texts of the sync server it replaces.
    void SetSyncServer(const char* host, int port);
    void SetSyncServer(const std::string& host, uint16_t port) override;

    // The local date and time of the last successful synchronisation, as display text.
    std::string GetLastSyncTime();
    // Stores now as the short date and the time of the user's LC_TIME locale, one blank between.
    void SetLastSyncTime();
    void UpdateLastSyncTime() override;

    // The start-at-login entry exists, the qrtp:// handler is the default, the update server and
    // automatic update as stored.
    GeneralSettings GetGeneralSettings();
    // Applies received or edited general settings, trusted commands and diagnostics; each step
    // stands alone (a failure is logged and the next runs). True.
    bool UpdatePrefences(const GeneralSettings& general, const std::list<std::string>& trustedCommands,
                         const DiagnosticLogMap& diagnostics, bool unused = true);
    // Replace the favorites (and refresh their open window) or the history; an incomplete entry
    // throws Ezo 5030147 from the list, which keeps the entries before it. True.
    bool UpdateFavorites(const std::vector<Bookmark>& favorites, bool unused = true);
    bool UpdateHistory(const std::vector<Bookmark>& history, bool unused = true);

    // The user's state as a ClientSettings document (logged with the server's token masked), its
    // lists left empty for a synchronisation WithoutLists and the sync server's three texts for any
    // but a Whole one. True.
    bool GenerateSettingsXml(std::string& out, SyncScope scope) override;
    // Reads a sync server's reply (SettingsDocumentReader) and, when it carries settings and apply is
    // set, applies it: Whole all of it, WithoutToken all but the sync server's three texts; a reply
    // WithoutLists changes nothing. False when the reply is refused or a step of the apply fails;
    // the reader's Ezo codes pass to the caller.
    bool UpdateSettings(const std::string& document, bool apply, SyncScope scope) override;
    // Applies a received state: favorites, history, preferences, then the three server texts; the
    // first step that fails stops the rest. Every favorite and history entry is checked first: an
    // incomplete one throws Ezo 5030147 with nothing changed. A received log setting changes the
    // level and at most the file name in the program's log folder (receivedLogFile).
    bool UpdateSettings(const SettingsState& received, bool unused = true);

    // Between the ANSI code page and UTF-8, through UTF-16. Both are UTF-8 here, so valid text comes
    // back unchanged; text that is not valid UTF-8 gives "".
    static std::string ToUtf8(const std::string& text);
    static std::string FromUtf8(const std::string& text);
    // "true" in any case is true; everything else, "false" included, is false.
    static bool StringToBool(const std::string& text);

private:
    std::string programPath() const;
    SettingsState localState();
    DiagnosticLogMap acceptableDiagnostics(const DiagnosticLogMap& received);
    bool applyReceived(const SettingsState& received, bool bookkeeping);

    Neighbours neighbours;
};
