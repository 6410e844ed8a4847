/*
 * Connects the update code to the real system by forwarding to UpdateHelper and the process
 * functions, and lets another implementation take its place. Callers reach the chosen one through
 * current(). The shared helpers work on top of it: serviceProgram uses the virtual location call,
 * and reportStart turns a start's number into a log line.
 */
#include "sysint/update/UpdateSystem.h"

#include "base/log/Logger.h"
#include "platform/process/Identity.h"
#include "platform/process/Process.h"
#include "sysint/update/UpdateHelper.h"

#include <strings.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

constexpr int kServicePathBytes = 260;

class RealUpdateSystem : public UpdateSystem {
public:
    bool isServiceInstalled(const char* name) override { return UpdateHelper::IsServiceInstalled(name); }
    bool isServiceRunning(const char* name) override { return UpdateHelper::IsServiceRunning(name); }
    int getServiceLocation(const char* name, char* out, int size) override {
        return UpdateHelper::GetServiceLocation(name, out, size);
    }
    int shellExecute(const char* verb, const char* file, const char* parameters, int showCmd) override {
        return UpdateHelper::__ShellExecute(nullptr, verb, file, parameters, nullptr, showCmd);
    }
    bool startsThroughHelper(const char* verb) override {
        // Must match the test execute makes before runElevated. VerifiedDownload relies on the
        // answer to leave its file on disk for a helper that opens it later.
        return verb != nullptr && strcasecmp(verb, "runas") == 0 && !platform::isAdministrator();
    }
    std::string runningExecutable() override {
        return platform::executablePath(platform::currentProcessId());
    }
};

// Null means the real system. The pointer is not owned, so an installed object must outlive its
// use; being atomic, it can be swapped while other threads read it.
std::atomic<UpdateSystem*> installed{nullptr};

} // namespace

bool UpdateSystem::reportStart(int result, const char* started, const char* failed) {
    if (result > 32) {
        LOG_INFO("%s", started);
        return true;
    }
    // The elevated run logged whether the prompt was dismissed or pkexec refused.
    if (result == UpdateHelper::kAccessDenied)
        LOG_ERROR("%s: the administrator's rights were not granted", failed);
    else if (result == UpdateHelper::kNoElevationHelper)
        LOG_ERROR("%s: no elevation helper (pkexec) is installed to ask for the administrator's rights",
                  failed);
    else
        LOG_ERROR("%s, %d", failed, result);
    return false;
}

std::string UpdateSystem::serviceProgram(const char* name) {
    // At most 259 characters of the command line arrive. Only the first argument is used, so a cut
    // in later arguments does no harm: "/opt/My App/svc" in quotes followed by -d gives /opt/My
    // App/svc.
    char location[kServicePathBytes] = {};
    if (getServiceLocation(name, location, sizeof location) != 1)
        return std::string();
    location[sizeof location - 1] = '\0';
    const std::vector<std::string> command = platform::splitCommandLine(location);
    return command.empty() ? std::string() : command.front();
}

UpdateSystem& UpdateSystem::current() {
    // Built on the first call, whichever system is then returned, and kept until the program ends.
    static RealUpdateSystem real;
    UpdateSystem* system = installed.load();
    return system != nullptr ? *system : real;
}

void UpdateSystem::install(UpdateSystem* system) {
    installed.store(system);
}
