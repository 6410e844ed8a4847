#pragma once

#include <string>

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
    // Stands for %TEMP%: a folder owned by the calling user with mode 0700, in $XDG_RUNTIME_DIR or
    // else in the user's cache folder ($XDG_CACHE_HOME or ~/.cache); throws
    // std::runtime_error when an existing one is not ours or is reachable by others.
    static std::string privateTempFolder();
    static std::string certificateStoreFolder(); // the per-user "MY" store
    // The installed client program, the only file an update may replace (not created here).
    static std::string installedProgram();
};

} // namespace platform
