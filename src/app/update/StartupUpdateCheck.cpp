/*
 * Decides at start-up what to check, offers to start a stopped service, then runs the update check
 * and reports whether the program must end. The service's state is read once at the top, and later
 * decisions rest on that reading.
 */
#include "app/update/StartupUpdateCheck.h"

#include "base/log/Logger.h"
#include "sysint/update/PromptedUpdateSteps.h"
#include "sysint/update/UpdateCheck.h"
#include "sysint/update/UpdateSystem.h"

bool StartupUpdateCheck::run(const Request& request, UpdatePrompts& prompts) {
    UpdateSystem& system = UpdateSystem::current();
    bool installed = false;
    bool running = false;
    // For an administrator both flags stay false, so the service is neither offered a start nor
    // checked.
    if (!request.admin) {
        installed = system.isServiceInstalled(UpdateCheck::kServiceName);
        running = installed && system.isServiceRunning(UpdateCheck::kServiceName);
    }
    // A launcher leaves the program itself out, but a running service is still checked.
    const bool checkClient = request.updateCheck && !request.launcher;
    const bool checkService = request.updateCheck && running;
    UpdateOptions options;
    options.prompts = &prompts;
    options.admin = request.admin;
    // Its result does not make the service checked this time.
    if (!request.admin && installed && !running)
        QuillonUpdate(options).QuillonStart();
    if (!checkClient && !checkService)
        return false;
    PromptedUpdateSteps steps(options);
    int exitForUpdate = 0;
    int clientUpToDate = 0;
    int serviceUpToDate = 0;
    const int result = UpdateCheck::ClientSoftwareUpdate(checkClient, checkService, &exitForUpdate, steps,
                                                         &clientUpToDate, &serviceUpToDate);
    // The service's result counts only if it was checked; otherwise the program's result alone
    // decides.
    if (clientUpToDate != 0 && (!checkService || serviceUpToDate != 0))
        LOG_INFO("Startup check: All the components are up to date");
    // Both values must be nonzero before the program ends.
    if (result == 0 || exitForUpdate == 0)
        return false;
    LOG_INFO("Exit for update");
    return true;
}
