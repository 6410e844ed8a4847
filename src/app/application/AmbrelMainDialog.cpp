/*
 * Wraps the program's dialog behind the interface the application object drives, and supplies what
 * that dialog needs to make its session clients. The constructor only builds the dialog; create()
 * makes its window and then publishes the window's DNS result receiver. Clients reach that
 * receiver through a small locked record they share with this object, so it can be filled in after
 * the client factory was handed over. The other calls pass straight to the dialog.
 */
#include "app/application/AmbrelMainDialog.h"

#include "app/application/ProgramServices.h"
#include "app/main/AmbrelDlg.h"
#include "app/main/ProxySessionClient.h"
#include "app/tray/SimpleTray.h"

#include <mutex>

// The main window's receiver of DNS cache reload results, known once the window exists; the
// loading threads read it when a reload starts.
struct AmbrelMainDialog::DnsResults {
    std::mutex lock;
    // Weak, so a reload in progress does not keep the receiver alive; empty until create()
    // succeeds.
    std::weak_ptr<RestartDnsCacheResultReceiver> receiver;
};

AmbrelMainDialog::AmbrelMainDialog(DesktopApplication& app, platform::ui::WindowSystem& system,
                                   SimpleTray& tray, const Options& options,
                                   std::function<void()> releaseInstance, SessionServices sessionServices)
    : dnsResults(std::make_shared<DnsResults>()) {
    programservices::routeCertificateWarnings(&tray);
    AmbrelDlg::Services services;
    services.app = &app;
    services.tray = &tray;
    services.externalBorrow = options.externalBorrow;
    services.releaseInstance = std::move(releaseInstance);
    // The record is captured as a shared pointer, so the callback stays usable even if it outlives
    // this object; app is held by reference and must outlive each client.
    services.makeClient = [&app, results = dnsResults, sessionServices = std::move(sessionServices)](
                              const std::shared_ptr<GuiLink>& gui) -> std::unique_ptr<SessionClient> {
        return std::make_unique<ProxySessionClient>(sessionServices(
            app,
            [results] {
                std::lock_guard<std::mutex> guard(results->lock);
                return results->receiver;
            },
            programservices::alertsThrough(gui)));
    };
    dialog = std::make_unique<AmbrelDlg>(
        system, AmbrelDlg::Flags{options.dontListen, options.launcher, options.autostart, options.vpnMode},
        std::move(services));
}

// This body runs before the members are destroyed, so warnings stop going to the tray while the
// dialog still exists.
AmbrelMainDialog::~AmbrelMainDialog() {
    programservices::routeCertificateWarnings(nullptr);
}

bool AmbrelMainDialog::create() {
    if (!dialog->create())
        return false;
    // Reached only when the window was made: after a failure the receiver stays empty.
    std::lock_guard<std::mutex> guard(dnsResults->lock);
    dnsResults->receiver = dialog->dnsResultReceiver();
    return true;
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
