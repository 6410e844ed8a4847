#include "app/application/AmbrelMainDialog.h"

#include "app/main/AmbrelDlg.h"
#include "app/main/ProxySessionClient.h"
#include "app/tray/SimpleTray.h"
#include "launcher/control/AccessPointLauncher.h"
#include "session/hub/ProxyClientServices.h"
#include "sysint/SystemLocalAddresses.h"
#include "sysint/driver/SystemDriverController.h"

#include <unistd.h>

namespace {

std::string computerName() {
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

// For the life of the process: a load that outlived the shut-down's bound may still ask.
LocalAddresses* machineAddresses() {
    static LocalAddresses* const addresses = new SystemLocalAddresses();
    return addresses;
}

} // namespace

AmbrelMainDialog::AmbrelMainDialog(DesktopApplication& app, platform::ui::WindowSystem& system,
                                   SimpleTray& tray, const Options& options,
                                   std::function<void()> releaseInstance) {
    AmbrelDlg::Services services;
    services.app = &app;
    services.tray = &tray;
    services.externalBorrow = options.externalBorrow;
    services.releaseInstance = std::move(releaseInstance);
    services.makeClient = [&app]() -> std::unique_ptr<SessionClient> {
        ProxyClientServices session;
        session.app = &app;
        session.localAddresses = machineAddresses();
        session.computerName = computerName;
        session.dnsProxyPort = kDnsProxyPort;
        session.makeLauncher = accessPointLauncherFactory(&app.dialogs());
        session.makeDriverController = [&app]() -> std::unique_ptr<DriverController> {
            SystemDriverController::Setup setup;
            setup.alert = [&app](const Ezo& error) { app.onAlert(error); };
            return std::make_unique<SystemDriverController>(std::move(setup));
        };
        return std::make_unique<ProxySessionClient>(session);
    };
    dialog = std::make_unique<AmbrelDlg>(
        system, AmbrelDlg::Flags{options.dontListen, options.launcher, options.autostart, options.vpnMode},
        std::move(services));
}

AmbrelMainDialog::~AmbrelMainDialog() = default;

bool AmbrelMainDialog::create() {
    return dialog->create();
}

WindowHandle AmbrelMainDialog::windowHandle() {
    return dialog->windowId();
}

void AmbrelMainDialog::startupActions() {
    dialog->startupActions();
}

void AmbrelMainDialog::autoConnect() {
    dialog->autoConnect();
}

void AmbrelMainDialog::loadLinks(std::vector<Link> links, std::string exceptAddresses,
                                 bool quitWhenNoneLoads) {
    dialog->loadLinks(std::move(links), std::move(exceptAddresses), quitWhenNoneLoads);
}

void AmbrelMainDialog::getAccessPoints(std::list<std::string>& out) {
    dialog->getAccessPoints(out);
}

void AmbrelMainDialog::destroyWindow() {
    dialog->DestroyWindow();
}
