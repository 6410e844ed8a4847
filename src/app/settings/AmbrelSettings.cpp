/*
 * Reads and writes the user's settings one by one and turns them as a whole into the settings
 * document and back. Outgoing, localState gathers the values from the user settings key, the
 * desktop entries, the stores and the neighbours, and GenerateSettingsXml cuts them down by scope
 * before writing. Incoming, UpdateSettings reads a document, and applyReceived checks it and
 * spreads it over those places. The token and its two time stamps belong to one sync server:
 * documents carry them only in the Whole scope, and SetSyncServer empties them when the server
 * changes.
 */
#include "app/settings/AmbrelSettings.h"

#include "app/api/AmbrelRegistry.h"
#include "app/favorites/Favorites.h"
#include "app/settings/DiagnosticsStore.h"
#include "app/settings/UserSettingsKey.h"
#include "app/settings/desktop/ProtocolHandler.h"
#include "app/settings/desktop/StartupShortcut.h"
#include "app/settings/sync/MaskedSettingsDocument.h"
#include "app/settings/sync/ReceivedLogPath.h"
#include "app/settings/sync/SettingsDocumentReader.h"
#include "app/settings/sync/SettingsDocumentWriter.h"
#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "platform/process/Process.h"
#include "platform/system/Clock.h"
#include "platform/system/Text.h"
#include "session/SessionErrors.h"
#include "session/stores/BookmarkHandler.h"
#include "session/stores/RecentHistoryHandler.h"
#include "session/stores/TrustedCommands.h"
#include "sysint/update/UpdateSettings.h"

#include <ctime>
#include <locale.h>
#include <optional>

namespace {

constexpr uint16_t kServerDefaultPort = 443;

std::string textOf(const char* text) {
    return text != nullptr ? text : "";
}

// The ANSI code page is UTF-8 too, so one conversion serves both directions.
std::string throughUtf16(const std::string& text) {
    // Text that fails to convert in either step gives an empty string, not a partial one.
    const std::optional<std::u16string> wide = platform::ansiToUtf16(text);
    if (!wide)
        return "";
    return platform::utf16ToAnsi(*wide).value_or("");
}

std::string formatted(const char* format, const std::tm& local, locale_t locale) {
    char text[UserSettingsKey::kTextBytes] = {};
    // strftime_l returns 0 when the text does not fit and then leaves the buffer unspecified, so
    // the result is empty instead.
    return strftime_l(text, sizeof text, format, &local, locale) > 0 ? text : "";
}

// The short date and the time of now, as the user's LC_TIME locale writes them (the C locale when
// the environment names none that is installed). A locale object of its own leaves the process's
// global locale alone, which other threads use.
std::string localDateAndTime() {
    const auto now = static_cast<std::time_t>(platform::Clock::current().wallSeconds());
    tzset(); // a changed time zone counts at once
    std::tm local{};
    localtime_r(&now, &local);
    locale_t locale = newlocale(LC_TIME_MASK, "", nullptr);
    if (locale == nullptr)
        locale = newlocale(LC_TIME_MASK, "C", nullptr);
    if (locale == nullptr)
        return "";
    std::string text = formatted("%x", local, locale) + " " + formatted("%X", local, locale);
    freelocale(locale);
    return text;
}

} // namespace

// Each switch has a stored value of its own; a new one must be added here and in SetEnableSync
// under the same name, or it would not read back as stored.
SyncEnableFlags AmbrelSettings::GetEnableSync() {
    SyncEnableFlags flags;
    flags.favorites = UserSettingsKey::readSwitch(AmbrelRegistry::kEnableSyncFavorites);
    flags.histories = UserSettingsKey::readSwitch(AmbrelRegistry::kEnableSyncHistorys);
    flags.general = UserSettingsKey::readSwitch(AmbrelRegistry::kEnableSyncGeneral);
    flags.trustCommands = UserSettingsKey::readSwitch(AmbrelRegistry::kEnableSyncTrustCmds);
    flags.diagnostic = UserSettingsKey::readSwitch(AmbrelRegistry::kEnableSyncDiagnostic);
    return flags;
}

void AmbrelSettings::SetEnableSync(const SyncEnableFlags& flags) {
    UserSettingsKey::writeSwitch(AmbrelRegistry::kEnableSyncFavorites, flags.favorites);
    UserSettingsKey::writeSwitch(AmbrelRegistry::kEnableSyncHistorys, flags.histories);
    UserSettingsKey::writeSwitch(AmbrelRegistry::kEnableSyncGeneral, flags.general);
    UserSettingsKey::writeSwitch(AmbrelRegistry::kEnableSyncTrustCmds, flags.trustCommands);
    UserSettingsKey::writeSwitch(AmbrelRegistry::kEnableSyncDiagnostic, flags.diagnostic);
}

bool AmbrelSettings::GetEnableAutoSync() {
    return UserSettingsKey::readSwitch(AmbrelRegistry::kEnableAutoSync);
}

void AmbrelSettings::SetEnableAutoSync(bool enabled) {
    UserSettingsKey::writeSwitch(AmbrelRegistry::kEnableAutoSync, enabled);
}

std::string AmbrelSettings::GetLocalTrans() {
    return UserSettingsKey::readText(AmbrelRegistry::kSettingsTrans);
}

bool AmbrelSettings::SetLocalTrans(const char* trans) {
    return UserSettingsKey::writeText(AmbrelRegistry::kSettingsTrans, textOf(trans),
                                      "Could not create open local trans key",
                                      "Could not set the local trans key");
}

std::string AmbrelSettings::GetSettingsUpLoadTime() {
    return UserSettingsKey::readText(AmbrelRegistry::kSettingsUpLoadTime);
}

bool AmbrelSettings::SetSettingsUpLoadTime(const char* time) {
    return UserSettingsKey::writeText(AmbrelRegistry::kSettingsUpLoadTime, textOf(time),
                                      "Could not create open local SettingsUpLoadTime key",
                                      "Could not set the local SettingsUpLoadTime key");
}

std::string AmbrelSettings::GetSettingsDownLoadTime() {
    return UserSettingsKey::readText(AmbrelRegistry::kSettingsDownLoadTime);
}

bool AmbrelSettings::SetSettingsDownLoadTime(const char* time) {
    return UserSettingsKey::writeText(AmbrelRegistry::kSettingsDownLoadTime, textOf(time),
                                      "Could not create open local SettingsDownLoadTime key",
                                      "Could not set the local SettingsDownLoadTime key");
}

std::string AmbrelSettings::GetSyncServer() {
    return UserSettingsKey::readText(AmbrelRegistry::kSyncServer);
}

// Stores the bare host for port 443 and "host:port" otherwise, so port 8443 gives "host:8443". A
// null host counts as empty. A text that is too long or a failed write ends the call before the
// token is touched.
void AmbrelSettings::SetSyncServer(const char* host, int port) {
    const auto wirePort = static_cast<uint16_t>(port);
    std::string server = textOf(host);
    if (wirePort != kServerDefaultPort)
        server += ":" + std::to_string(wirePort);
    // Stored, a longer text would read back as no server at all.
    if (server.size() >= UserSettingsKey::kTextBytes) {
        LOG_WARNING("Could not set the sync Server key");
        return;
    }
    // Read before the write; afterwards the former server could no longer be compared with the new
    // one.
    const std::string replaced = GetSyncServer();
    if (!UserSettingsKey::writeText(AmbrelRegistry::kSyncServer, server,
                                    "Could not create open sync Server key",
                                    "Could not set the sync Server key"))
        return;
    // The token and time stamps are the replaced server's: the new one never sees them.
    if (!replaced.empty() && !sameServer(replaced, server)) {
        // Reached only when a former server was stored and sameServer tells the two apart; a first
        // server, or one that sameServer matches, keeps the token and time stamps.
        LOG_INFO("The sync server is now %s; the token of %s is dropped", server.c_str(), replaced.c_str());
        SetLocalTrans("");
        SetSettingsUpLoadTime("");
        SetSettingsDownLoadTime("");
    }
}

void AmbrelSettings::SetSyncServer(const std::string& host, uint16_t port) {
    SetSyncServer(host.c_str(), static_cast<int>(port));
}

std::string AmbrelSettings::GetLastSyncTime() {
    return UserSettingsKey::readText(AmbrelRegistry::kSyncLastTime);
}

void AmbrelSettings::SetLastSyncTime() {
    UserSettingsKey::writeText(AmbrelRegistry::kSyncLastTime, localDateAndTime(),
                               "Could not create open SyncLastTime key",
                               "Could not set the SyncLastTime key");
}

void AmbrelSettings::UpdateLastSyncTime() {
    // Stored first, so that a listener calling GetLastSyncTime gets the new time.
    SetLastSyncTime();
    if (neighbours.lastSyncTimeChanged)
        neighbours.lastSyncTimeChanged();
}

std::string AmbrelSettings::programPath() const {
    if (!neighbours.programPath.empty())
        return neighbours.programPath;
    return platform::executablePath(platform::currentProcessId());
}

// Launch at startup and the protocol are asked of the start link and the handler themselves, not
// of a stored flag. The update server list gets one entry or none.
GeneralSettings AmbrelSettings::GetGeneralSettings() {
    GeneralSettings general;
    general.launchAtStartup = StartupShortcut::exists();
    general.registerProtocol = ProtocolHandler::isRegistered();
    const std::string updateServer = UpdateSettings::getAutoUpdateServer();
    if (!updateServer.empty())
        general.updateServers.push_back(updateServer);
    general.enableAutoUpdate = UpdateSettings::IsAutoUpdateEnabled();
    return general;
}

// Spreads the preferences over their stores. A step that fails is logged and the next ones still
// run; the result is true in any case, so applyReceived goes on to the token and time stamps.
bool AmbrelSettings::UpdatePrefences(const GeneralSettings& general,
                                     const std::list<std::string>& trustedCommands,
                                     const DiagnosticLogMap& diagnostics, bool /*unused*/) {
    if (neighbours.diagnostics != nullptr)
        neighbours.diagnostics->applyDiagnostics(diagnostics, false);
    else if (!diagnostics.empty())
        LOG_WARNING("No store for the diagnostic settings: %zu received components not applied",
                    diagnostics.size());

    if (!StartupShortcut::set(general.launchAtStartup, programPath()))
        LOG_ERROR("Could not create automatic start link in updatePrefences ");

    // The two calls report differently: registerHandler gives true for success, unregisterHandler
    // gives 0.
    if (general.registerProtocol) {
        if (!ProtocolHandler::registerHandler(programPath()))
            LOG_WARNING("Could not register protocol handler in updatePrefences");
    } else if (ProtocolHandler::unregisterHandler() != 0) {
        LOG_ERROR("Could not remove protocol handler in updatePrefences ");
    }

    UpdateSettings::SetAutoUpdateEnabled(general.enableAutoUpdate);
    // Only the first server of the list is taken; an empty list leaves the stored update server as
    // it is.
    if (!general.updateServers.empty())
        UpdateSettings::setAutoUpdateServer(general.updateServers.front().c_str(), kServerDefaultPort);
    setTrustedCommands(std::vector<std::string>(trustedCommands.begin(), trustedCommands.end()));
    // Told last, after the stores above were written, so a listener that reads them sees the new
    // values.
    if (neighbours.preferencesReceived)
        neighbours.preferencesReceived(general, trustedCommands, diagnostics);
    return true;
}

bool AmbrelSettings::UpdateFavorites(const std::vector<Bookmark>& favorites, bool /*unused*/) {
    getFavorites().replaceAll(favorites);
    if (neighbours.favoritesChanged)
        neighbours.favoritesChanged();
    return true;
}

bool AmbrelSettings::UpdateHistory(const std::vector<Bookmark>& history, bool /*unused*/) {
    getRecentHistory().replaceAll(history);
    return true;
}

// Takes a fresh copy from the stores; clearing parts of it, as GenerateSettingsXml does, leaves
// what is stored alone.
SettingsState AmbrelSettings::localState() {
    SettingsState state;
    state.general = GetGeneralSettings();
    // The update server first, then the loaded configurations' Access Points; only the first is sent.
    std::list<std::string> servers;
    if (neighbours.accessPoints)
        neighbours.accessPoints(servers);
    const std::string updateServer = UpdateSettings::getAutoUpdateServer();
    if (!updateServer.empty()) {
        // Removed before it is put in front, so it appears once: Access Points a, b, c with update
        // server b give b, a, c.
        servers.remove(updateServer);
        servers.push_front(updateServer);
    }
    state.general.updateServers = servers;
    std::vector<std::string> commands;
    getTrustedCommands(commands);
    state.trustedCommands.assign(commands.begin(), commands.end());
    if (neighbours.diagnostics != nullptr)
        neighbours.diagnostics->loadComponents(state.diagnostics);
    state.history = getRecentHistory().load();
    state.favorites = getFavorites().load();
    state.trans = GetLocalTrans();
    state.upLoadTime = GetSettingsUpLoadTime();
    state.downLoadTime = GetSettingsDownLoadTime();
    return state;
}

// The scope is tested twice: Whole sends everything, WithoutLists loses the three lists as well as
// the token and time stamps, and any other scope loses only the latter.
bool AmbrelSettings::GenerateSettingsXml(std::string& out, SyncScope scope) {
    SettingsState state = localState();
    if (scope == SyncScope::WithoutLists) {
        state.favorites.clear();
        state.history.clear();
        state.trustedCommands.clear();
    }
    if (scope != SyncScope::Whole) {
        // The token and time stamps are the sync server's bookkeeping: another server gets none.
        state.trans.clear();
        state.upLoadTime.clear();
        state.downLoadTime.clear();
    }
    out = SettingsDocumentWriter::write(state);
    // The log gets the masked document and not out itself, since the state written into it can
    // hold the token.
    LOG_TRACE("Generate settings length:%d, and content:%s", static_cast<int>(out.size()),
              maskedSettingsDocument(out).c_str());
    return true;
}

// True does not tell that anything was stored: it is also the result for a readable document with
// apply false or with the WithoutLists scope. Reading comes first, so an unreadable document gives
// false whatever the other arguments are.
bool AmbrelSettings::UpdateSettings(const std::string& document, bool apply, SyncScope scope) {
    LOG_TRACE("from server settings:%s", maskedSettingsDocument(document).c_str());
    SettingsReply reply;
    if (!SettingsDocumentReader::read(document.c_str(), reply))
        return false;
    if (!apply)
        return true;
    // A server the user did not choose could otherwise pick his update server, turn updates off,
    // take the qrtp:// links or name his logs: nothing it sends is kept.
    if (scope == SyncScope::WithoutLists) {
        LOG_INFO("The settings of a server that is not the sync server are not applied");
        return true;
    }
    // The token and time stamps of a server that is not the sync server would replace the sync
    // server's own.
    const bool bookkeeping = scope == SyncScope::Whole;
    // When the reply asks for no update, its settings are left aside and only the upload time is
    // stored, and that for the sync server alone; for another server the result is true with
    // nothing stored.
    if (!reply.needUpdate)
        return !bookkeeping || SetSettingsUpLoadTime(reply.upLoadTime.c_str());
    return applyReceived(reply.state, bookkeeping);
}

// Decides which log file each received component may use. A file equal to that component's local
// one passes as it is; any other goes through receivedLogFile, where an empty result means
// refused. If component 2 has a.log here and a refused b.log arrives, the received record is taken
// with a.log; a refused component that is unknown here is left out.
DiagnosticLogMap AmbrelSettings::acceptableDiagnostics(const DiagnosticLogMap& received) {
    DiagnosticLogMap local;
    // With nothing received the store need not be asked. Without a store local stays empty, so
    // every component counts as unknown and a refused file drops it.
    if (!received.empty() && neighbours.diagnostics != nullptr)
        neighbours.diagnostics->loadComponents(local);
    std::vector<std::string> ownLogFiles;
    for (const auto& entry : local)
        ownLogFiles.push_back(entry.second.logFile);
    DiagnosticLogMap accepted;
    for (const auto& [component, record] : received) {
        const auto kept = local.find(component);
        DiagnosticLogSettings taken = record;
        if (kept != local.end() && record.logFile == kept->second.logFile) {
            accepted.emplace(component, taken);
            continue;
        }
        // The log files of all local components are handed over, not just this one's, so the
        // decision can take the others into account.
        taken.logFile = receivedLogFile(record.logFile, ownLogFiles);
        if (taken.logFile.empty()) {
            LOG_WARNING("Received log file of component %d refused, the local one is kept: %s", component,
                        record.logFile.c_str());
            if (kept == local.end())
                continue;
            taken.logFile = kept->second.logFile;
        }
        accepted.emplace(component, taken);
    }
    return accepted;
}

// For a state that is already parsed: it is treated as the sync server's own, token and time
// stamps included.
bool AmbrelSettings::UpdateSettings(const SettingsState& received, bool /*unused*/) {
    return applyReceived(received, true);
}

bool AmbrelSettings::applyReceived(const SettingsState& received, bool bookkeeping) {
    // Every entry is checked before the first write, so an incomplete favorite or history entry
    // throws while the stores are still untouched.
    for (const std::vector<Bookmark>* list : {&received.favorites, &received.history})
        for (const Bookmark& entry : *list)
            if (!entry.isComplete())
                throw Ezo(session::kEmptyFavorite);
    const DiagnosticLogMap diagnostics = acceptableDiagnostics(received.diagnostics);
    // The chain stops at the first false. The three Update calls return true as they stand, so a
    // false result comes from a bookkeeping write, when the settings are already in place; nothing
    // is rolled back. The token and time stamps come last so that they are not stored ahead of the
    // settings they belong to.
    const bool applied = UpdateFavorites(received.favorites) && UpdateHistory(received.history) &&
                         UpdatePrefences(received.general, received.trustedCommands, diagnostics) &&
                         (!bookkeeping || (SetLocalTrans(received.trans.c_str()) &&
                                           SetSettingsUpLoadTime(received.upLoadTime.c_str()) &&
                                           SetSettingsDownLoadTime(received.downLoadTime.c_str())));
    if (!applied)
        LOG_ERROR("update settings error.");
    return applied;
}

std::string AmbrelSettings::ToUtf8(const std::string& text) {
    return throughUtf16(text);
}

std::string AmbrelSettings::FromUtf8(const std::string& text) {
    return throughUtf16(text);
}

// "TRUE" and "True" count as true; "1", "yes" and an empty text are false.
bool AmbrelSettings::StringToBool(const std::string& text) {
    return compareNoCase(text, "true") == 0;
}
