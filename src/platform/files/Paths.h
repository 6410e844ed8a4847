#pragma once

#include <string>
#include <vector>

namespace platform {

// Every location of the system's state. AMBREL_ROOT, when set, moves all of them below that
// folder (tests always set it). Folders are created on first use.
class Paths {
public:
    static std::string root();               // AMBREL_ROOT, or "" for the machine's own locations
    static std::string systemHiveDatabase(); // HKEY_LOCAL_MACHINE
    static std::string userHiveDatabase();   // HKEY_CURRENT_USER of the calling user
    static std::string driverFolder();
    static std::string stateFolder();
    // The redirector driver's control socket (its folder is the driver daemon's to make).
    static std::string driverControlSocket();
    // Makes each missing folder of path readable by every user and writable by its owner alone,
    // whatever the process's umask (a machine folder, made by root); existing ones stay as they are.
    static std::string ensureMachineFolder(const std::string& path);
    // Stands for %TEMP%: a folder owned by the calling user with mode 0700, in $XDG_RUNTIME_DIR or
    // else in the user's cache folder ($XDG_CACHE_HOME or ~/.cache); throws
    // std::runtime_error when an existing one is not ours or is reachable by others.
    static std::string privateTempFolder();
    // Where another user's private temporary folder may be, for a service that checks a path this
    // user names (it cannot see the user's environment): the AMBREL_ROOT one, else
    // /run/user/<uid>/ambrel and the home's .cache/ambrel. Nothing is created or checked.
    static std::vector<std::string> privateTempFoldersOf(unsigned uid);
    // Where tunnels spill what a slow reader has not taken: on disk, not in the runtime folder
    // (a tmpfs, so memory), in the user's cache folder ($XDG_CACHE_HOME or ~/.cache), mode 0700
    // and owned by the user; throws std::runtime_error as privateTempFolder does.
    static std::string privateSpillFolder();
    static std::string certificateStoreFolder(); // the per-user "MY" store
    // The installed client program, the only file an update may replace (not created here).
    static std::string installedProgram();
};

} // namespace platform
