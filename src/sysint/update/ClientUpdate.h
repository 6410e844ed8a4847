#pragma once

#include "sysint/update/UpdateOptions.h"
#include "sysint/update/VaultEntry.h"

#include <string>

// The program's update: the running program downloads its successor and the successor's signature
// file (the program's name with ".sig"), has the successor's bytes put in place of itself and, once
// it has let go of its instance, starts itself again with "-postupgrade2" as the user who asked. The
// bytes go in only from a copy in a folder of the replacing user's own (root's: the state folder)
// that carries a signature of the build's update key. "-postupgrade" is the older road, a copy that
// replaces the program it was started by. Errors are logged; only PostUpgradeCopy throws.
class ClientUpdate {
public:
    // The "-postupgrade3" command line is at most this long, its terminator included.
    static constexpr size_t kCommandLineBytes = 780;
    static constexpr uint32_t kExecuteTimeoutMs = 10000;

    explicit ClientUpdate(UpdateOptions options) : options(std::move(options)) {}

    // 1 when the program is up to date or its update was started; 0 when the user declined or the
    // update failed.
    int PromptClientUpdate(VaultEntry* vault, int* clientUpdated, int* clientUpToDate);
    // Downloads the new program and its signature, checks the update key's signature over a copy
    // of the download before anything else, then its version, and has it put in place of the
    // running (installed) program: in this process for an administrator, else by the installed
    // program run with "-postupgrade3", through the service when it runs, through pkexec otherwise.
    // Nothing downloaded runs before it is installed. 1 when the program was replaced and its start
    // again is pending (PendingRelaunch), else 0 with the reason logged and shown.
    int UpdateClient(VaultEntry* vault);
    // In the downloaded copy: replaces the old program and starts it again; a failure is shown and
    // the old program starts without an update check.
    void PostUpgrade(const char* oldPath);
    // Copies the new program over target, which must be the installed program, once a copy of it
    // in a new folder of this user's own (root's state folder for root) carries the signature in
    // signatureFile by the build's update key. Non-zero on success; throws Ezo 5030143 (also for a
    // missing or wrong signature).
    int PostUpgradeCopy(const char* targetPath, const char* newProgram, const char* signatureFile);

    // The "-postupgrade3" command line for the service: the installed program, then the old path,
    // the new program and its signature file; false for paths that quoting cannot keep whole (a
    // '"', or a backslash before the closing quote) or a line that does not fit.
    static bool postUpgradeCommandLine(const std::string& program, const std::string& oldPath,
                                       const std::string& copy, const std::string& signature,
                                       std::string& line);

private:
    // False when the elevation was refused or impossible (shown); throws Ezo for other failures.
    bool install(const std::string& old, const std::string& program, const std::string& signature);
    // Shows the update-failed window with the reason; 0.
    int failed(const std::string& reason);

    UpdateOptions options;
};
