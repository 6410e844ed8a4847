#pragma once

// The map of the user's settings key, HKCU "Software\Tarnhollow\Ambrel": every reader and writer
// of the program names its values from here, so that no two of them store one thing in two places.
// It sits in the lowest room every subsystem of the program may include.
namespace AmbrelRegistry {

constexpr const char* kKey = "Software\\Tarnhollow\\Ambrel";

// The settings store's own values: switches (REG_DWORD 1 or absent) and texts (REG_SZ).
constexpr const char* kEnableSyncFavorites = "EnableSyncFavorites";
constexpr const char* kEnableSyncHistorys = "EnableSyncHistorys";
constexpr const char* kEnableSyncGeneral = "EnableSyncGeneral";
constexpr const char* kEnableSyncTrustCmds = "EnableSyncTrustCmds";
constexpr const char* kEnableSyncDiagnostic = "EnableSyncDiagnostic";
constexpr const char* kEnableAutoSync = "EnableAutoSync";
constexpr const char* kSettingsTrans = "SettingsTrans";
constexpr const char* kSettingsUpLoadTime = "SettingsUpLoadTime";
constexpr const char* kSettingsDownLoadTime = "SettingsDownLoadTime";
constexpr const char* kSyncServer = "SyncServer";
constexpr const char* kSyncLastTime = "SyncLastTime";

// The automatic update.
constexpr const char* kUpdateServer = "UpdateServer";
constexpr const char* kDisableAutoUpdate = "DisableAutoUpdate";

// The main program's log, crash dump and start-up settings.
constexpr const char* kLogLevel = "LogLevel";
constexpr const char* kLogFile = "LogFile";
constexpr const char* kLogFilterMask = "LogFilterMask";
constexpr const char* kEnableFullDump = "EnableFullDump";
constexpr const char* kAutoConnect = "AutoConnect";
constexpr const char* kDefaultServer = "DefaultServer";

// The stored lists (REG_MULTI_SZ).
constexpr const char* kBookmarks = "bookmarks";
constexpr const char* kHistory = "history";
constexpr const char* kTrustedAccessPoints = "TrustedAccessPoints";
constexpr const char* kTrustedCommands = "TrustedCommands";

// The extra CA file of TLS and HTTPS, the tunnels' memory and spill-file budgets in MiB, and the
// DNS suffix the local host name is registered under.
constexpr const char* kExtraCaFile = "ExtraCAFile";
constexpr const char* kTunnelMemoryBudgetMb = "TunnelMemoryBudgetMB";
constexpr const char* kTunnelDiskBudgetMb = "TunnelDiskBudgetMB";
constexpr const char* kDnsSuffix = "DNSSUFFIX";
// The subkey holding what the name registration put into DNS until it is put back.
constexpr const char* kDnsRegistrationKey = "Software\\Tarnhollow\\Ambrel\\DnsRegistration";
constexpr const char* kDnsDroppedRegistrationKey = "Software\\Tarnhollow\\Ambrel\\DnsDroppedRegistration";

} // namespace AmbrelRegistry
