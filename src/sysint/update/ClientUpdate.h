#pragma once

#include "sysint/update/UpdateOptions.h"
#include "sysint/update/VaultEntry.h"

#include <string>

// The program's update across three processes: the running program downloads its successor and
// the successor's signature file (the program's name with ".sig"), starts it with "-postupgrade"
// and ends; the successor has its bytes put in place of the old file (by itself, or through the
// service by the installed program run with "-postupgrade3") and starts the old path with
// "-postupgrade2". The bytes go in only from a copy in a folder of the replacing user's own that
// carries a signature of the build's update key. Errors are logged; only PostUpgradeCopy throws.
class ClientUpdate {
public:
    // The "-postupgrade3" command line is at most this long, its terminator included.
    static constexpr size_t kCommandLineBytes = 780;
    static constexpr uint32_t kExecuteTimeoutMs = 10000;

    explicit ClientUpdate(UpdateOptions options) : options(std::move(options)) {}

    // 1 when the program is up to date or its update was started; 0 when the user declined or the
    // update failed.
    int PromptClientUpdate(VaultEntry* vault, int* clientUpdated, int* clientUpToDate);
    // 1 when the verified download was started with "-postupgrade" and the old path, else 0.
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
    UpdateOptions options;
};
