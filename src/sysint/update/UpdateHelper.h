#pragma once

#include "platform/files/FileVersion.h"
#include "platform/services/ServiceControl.h"

// The updater's system utilities, used by the whole program as general services. None keeps
// state; all may be called from any thread.
//
// __ShellExecute starts programs directly (fork and exec, never a shell): the file is the program
// (a path, or a name looked up in PATH) and the parameters are split into its arguments as Windows
// programs read theirs. Anything else that exists, and any URL, is a document and goes to xdg-open
// as its one argument. The verb "runas" runs a program through pkexec unless we are the
// administrator already, and returns once it has ended (pkexec needs its caller there until it has
// the user's answer, so it stays our child), so it is never called on a GUI thread; without pkexec it
// fails with kNoElevationHelper, and a dismissed or refused prompt gives kAccessDenied. There is no
// owner window and no window to show here: owner and showCmd are accepted for the callers' sake and
// not used. Other started programs are not our children.
class UpdateHelper {
public:
    // ShellExecute's results: above 32 started; else one of these.
    static constexpr int kStarted = 42;
    static constexpr int kOutOfResources = 0;
    static constexpr int kFileNotFound = 2;   // SE_ERR_FNF
    static constexpr int kPathNotFound = 3;   // SE_ERR_PNF
    static constexpr int kAccessDenied = 5;   // SE_ERR_ACCESSDENIED
    static constexpr int kOutOfMemory = 8;    // SE_ERR_OOM
    static constexpr int kBadFormat = 11;     // ERROR_BAD_FORMAT: not a program this system runs
    static constexpr int kNoAssociation = 31; // SE_ERR_NOASSOC: nothing opens documents, or unknown verb
    // SE_ERR_DLLNOTFOUND: "runas" without pkexec, so nobody can be asked for the rights (a refusal
    // is kAccessDenied).
    static constexpr int kNoElevationHelper = 32;

    static int __ShellExecute(void* owner, const char* verb, const char* file, const char* parameters,
                              const char* directory, int showCmd);

    // 1 with the status, else 0 (logged at level 4).
    static int QueryService(const char* name, platform::ServiceStatus* out);
    static bool IsServiceInstalled(const char* name);
    static bool IsServiceRunning(const char* name);
    // 1 with the service's command line cut to size bytes (NUL included), else 0.
    static int GetServiceLocation(const char* name, char* out, int size);

    // A file can be made in the driver folder (platform::Paths::driverFolder).
    static bool CanWriteDriverDirectory();
    static bool HasAdminRights();

    // 0 with the version, or -1 (logged).
    static int GetFileVersionFixed(const char* path, platform::FixedFileVersion* out);
    // out = "major.minor.build.revision" within size bytes, or null.
    static char* GetFileVersionString(const char* path, char* out, int size);
};
