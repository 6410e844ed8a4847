#pragma once

#include "app/application/MainDialog.h"
#include "app/application/ProgramServices.h"

#include <functional>
#include <memory>

class AmbrelDlg;
class DesktopApplication;
class SimpleTray;
namespace platform::ui {
class WindowSystem;
}

// The program's main dialog (`AmbrelDlg`) as the application object starts and ends it, with
// the session controller it is given: the real ProxyClient with this machine's services
// (programservices::session), and the tray's balloon for certificate warnings while it exists.
class AmbrelMainDialog : public MainDialog {
public:
    // What the session controller is made with; tests look at what the dialog hands it.
    using SessionServices = std::function<ProxyClientServices(DesktopApplication& app,
                                                              programservices::DnsResultTarget dnsResults,
                                                              programservices::AlertTarget alert)>;

    AmbrelMainDialog(DesktopApplication& app, platform::ui::WindowSystem& system, SimpleTray& tray,
                     const Options& options, std::function<void()> releaseInstance,
                     SessionServices sessionServices = programservices::session);
    ~AmbrelMainDialog() override;

    bool create() override;
    WindowHandle windowHandle() override;
    void startupActions() override;
    void autoConnect() override;
    void loadLinks(std::vector<Link> links, std::string exceptAddresses, bool quitWhenNoneLoads) override;
    void getAccessPoints(std::list<std::string>& out) override;
    void destroyWindow() override;

private:
    struct DnsResults;

    std::shared_ptr<DnsResults> dnsResults;
    std::unique_ptr<AmbrelDlg> dialog;
};
