/*
 * Answers questions about the current user and about running processes by asking the platform
 * layer, adding the checks on arguments and the comparison of names.
 */
#include "base/system/ProcessUtilities.h"

#include "base/text/StringUtilities.h"
#include "platform/process/Identity.h"
#include "platform/process/Process.h"

bool isUserAdministrator() {
    return platform::isAdministrator();
}

bool isProcessRunning(const char* exeName) {
    if (exeName == nullptr || *exeName == '\0')
        return false;
    const std::string wanted = exeName;
    for (const int pid : platform::runningProcessIds()) {
        const std::string name = platform::executableBaseName(pid);
        // An empty name means the executable could not be read, so that process is passed over.
        if (!name.empty() && compareNoCase(name, wanted) == 0)
            return true;
    }
    return false;
}

std::string getProcessExePath(uint32_t processId) {
    // The platform call takes an int, and a larger id would turn negative in the cast.
    if (processId == 0 || processId > static_cast<uint32_t>(INT32_MAX))
        return "";
    return platform::executablePath(static_cast<int>(processId));
}
