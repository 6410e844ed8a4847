/*
 * Builds the factory that makes a launcher for each check, wiring program preparation and result
 * posting to the same dialogs. Each call of the factory creates its own ClientApplication, which
 * the launcher reaches only through the source function. dialogs is captured as a plain pointer,
 * so it must outlive the factory and its launchers.
 */
#include "launcher/control/AccessPointLauncher.h"

#include "launcher/control/ZARLauncherApp.h"
#include "launcher/download/ClientApplication.h"
#include "launcher/download/SendRequestWithRetry.h"

#include <memory>

LauncherFactory accessPointLauncherFactory(DesktopDialogs* dialogs) {
    return [dialogs]() -> std::unique_ptr<CZARLauncherActiveXApp> {
        // Shared with the launcher's run: the unpacked program's folder lives as long as the launcher.
        auto application = std::make_shared<ClientApplication>(dialogs);
        // The function holds its own share of the application, which keeps it alive after the
        // factory returns.
        ProgramSource source = [application](const std::string& clientName, const std::string& host,
                                             uint16_t port, const std::string& protocol) {
            const ClientApplication::Prepared prepared =
                application->prepare(clientName, {host, port, protocol});
            return PreparedProgram{prepared.error, prepared.program};
        };
        LauncherRun::Options options;
        options.postSender = launcherRequestSender(dialogs);
        return std::make_unique<ZARLauncherApp>(dialogs, std::move(source), options);
    };
}
