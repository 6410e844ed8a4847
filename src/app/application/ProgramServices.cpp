/*
 * Fills the structures through which the session controller reaches the machine: service link,
 * driver installer and controller, launcher, DNS helpers and local addresses. session() builds on
 * the smaller functions here, and most entries are factories that run later, when the controller
 * asks for a neighbour. What those factories capture must therefore stay valid long after
 * session() has returned. Alerts and certificate warnings are routed by callbacks in the same way.
 */
#include "app/application/ProgramServices.h"

#include "app/api/DesktopApplication.h"
#include "app/api/NotificationIcon.h"
#include "app/main/GuiLink.h"
#include "launcher/control/AccessPointLauncher.h"
#include "sysint/SystemLocalAddresses.h"
#include "sysint/dns/RegisterDns.h"
#include "sysint/http/CertificateWarningBalloon.h"

#include <unistd.h>

namespace programservices {
namespace {

std::string computerName() {
    // The array starts zeroed and gethostname is given 255 of its 256 bytes, so a name that fills
    // them still ends in a null.
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

// What the session controller is given lives for the life of the process: a load that outlived
// the shut-down's bound may still ask.
LocalAddresses* machineAddresses() {
    static LocalAddresses* const addresses = new SystemLocalAddresses();
    return addresses;
}

InstallDriver* machineDriverInstaller(bool admin) {
    // The static is initialised once: the admin value of the first call decides the installer for
    // the whole process, and later values have no effect.
    static InstallDriver* const installer = new SystemInstallDriver(driverInstaller(admin));
    return installer;
}

} // namespace

QuillonInstance::Options serviceLink(bool admin) {
    QuillonInstance::Options options;
    options.local = admin;
    return options;
}

SystemInstallDriver::Options driverInstaller(bool admin, const std::string& driverFolder) {
    SystemInstallDriver::Options options;
    options.isAdmin = admin;
    options.resourceFolder = driverFolder;
    options.quillon = quillonInstanceFactory(serviceLink(admin));
    return options;
}

AlertTarget alertsThrough(std::shared_ptr<GuiLink> gui) {
    // The callback owns a share of the GuiLink, so the link object lives as long as the last copy
    // of the callback, even after its other owners let go.
    return [gui = std::move(gui)](const Ezo& error) { gui->onAlert(error); };
}

SystemDriverController::Setup driverController(AlertTarget alert, DriverLostTarget lost) {
    SystemDriverController::Setup setup;
    // The user learns why first; the session then unloads what the driver no longer redirects.
    setup.alert = [alert = std::move(alert), lost = std::move(lost)](const Ezo& why) {
        if (alert)
            alert(why);
        if (lost)
            lost(why);
    };
    return setup;
}

ProxyClientServices session(DesktopApplication& app, DnsResultTarget dnsResults, AlertTarget alert) {
    const bool admin = app.adminLogonUser();
    ProxyClientServices services;
    services.app = &app;
    services.localAddresses = machineAddresses();
    services.computerName = computerName;
    services.dnsProxyPort = kDnsProxyPort;
    services.makeLauncher = accessPointLauncherFactory(&app.dialogs());
    services.makeQuillon = quillonInstanceFactory(serviceLink(admin));
    services.makeRegisterDns = [] { return std::make_unique<RegisterDns>(); };
    services.installer = machineDriverInstaller(admin);
    // The capture copies services.installer at this point, so the field has to be set above. Each
    // call passes a copy of alert, which lets the factory make more than one controller, while
    // lost belongs to the single call.
    services.makeDriverController = [alert = std::move(alert), installer = services.installer](
                                        DriverLostTarget lost) -> std::unique_ptr<DriverController> {
        SystemDriverController::Setup setup = driverController(alert, std::move(lost));
        // A daemon that died is started again through the service, as the driver's set-up does.
        setup.startDriver = [installer] { return installer->start_driver() == 0; };
        return std::make_unique<SystemDriverController>(std::move(setup));
    };
    services.restartDnsCache = [target = std::move(dnsResults)](const DnsCacheRestartContext& context,
                                                                std::string& error) {
        // The receiver is looked up when the restart begins, not when the services are filled in;
        // with no target set, an empty weak_ptr stands for nobody to tell.
        return startRestartDnsCacheThread(target ? target() : std::weak_ptr<RestartDnsCacheResultReceiver>(),
                                          error, context);
    };
    return services;
}

void routeCertificateWarnings(NotificationIcon* tray) {
    if (tray == nullptr) {
        CertificateWarningBalloon::setHandler(nullptr);
        return;
    }
    // The handler keeps the bare pointer, so this function has to be called with null before the
    // tray icon is destroyed.
    CertificateWarningBalloon::setHandler([tray](const std::string& title, const std::string& text) {
        tray->showBalloon(NotificationIcon::kWarning, title, text);
    });
}

} // namespace programservices
