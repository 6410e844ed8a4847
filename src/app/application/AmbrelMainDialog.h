#pragma once

#include "app/application/MainDialog.h"

#include <memory>

class AmbrelDlg;
class DesktopApplication;
class SimpleTray;
namespace platform::ui {
class WindowSystem;
}

// The program's main dialog (`AmbrelDlg`) as the application object starts and ends it, with
// the session controller it is given: the real ProxyClient on this machine's addresses.
class AmbrelMainDialog : public MainDialog {
public:
    // Where the DNS proxy listens (the redirector sends port 53 there).
    static constexpr uint16_t kDnsProxyPort = 5353;

    AmbrelMainDialog(DesktopApplication& app, platform::ui::WindowSystem& system, SimpleTray& tray,
                     const Options& options, std::function<void()> releaseInstance);
    ~AmbrelMainDialog() override;

    bool create() override;
    WindowHandle windowHandle() override;
    void startupActions() override;
    void autoConnect() override;
    void loadLinks(std::vector<Link> links, std::string exceptAddresses, bool quitWhenNoneLoads) override;
    void getAccessPoints(std::list<std::string>& out) override;
    void destroyWindow() override;

private:
    std::unique_ptr<AmbrelDlg> dialog;
};
