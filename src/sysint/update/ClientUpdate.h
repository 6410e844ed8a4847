#pragma once

#include "sysint/update/UpdateOptions.h"
#include "sysint/update/VaultEntry.h"

#include <string>

// The program's update across three processes: the running program downloads its successor,
// starts it with "-postupgrade" and ends; the successor puts itself in place of the old file
// (itself, or through the service with "-postupgrade3") and starts the old path with
// "-postupgrade2". Errors are logged; only PostUpgradeCopy throws.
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
    // Copies the running program over target, which must be the installed program. Non-zero on
    // success; throws Ezo 5030138 or 5030143.
    int PostUpgradeCopy(const char* targetPath);

    // The "-postupgrade3" command line for the service; false for paths that quoting cannot keep
    // whole (a '"', or a backslash before the closing quote) or a line that does not fit.
    static bool postUpgradeCommandLine(const std::string& copy, const std::string& oldPath,
                                       std::string& line);

private:
    UpdateOptions options;
};
