#pragma once

#include "app/application/MainDialog.h"
#include "platform/ui/WindowHandler.h"

#include <atomic>
#include <memory>
#include <thread>

class DesktopApplication;
class SimpleTray;
class LocalAddresses;
class ProxyClient;
namespace platform::ui {
class WindowSystem;
}

// Stand-in for the main dialog (`AmbrelDlg`) until it lands: a hidden window that owns the
// session controller and its loader listener, loads the command line's links and offers "Exit" at
// the tray icon. No favorites, status or preferences windows, no default connection.
class InterimMainDialog : public MainDialog, public platform::ui::WindowHandler {
public:
    static constexpr uint32_t kExitCommand = 32772;
    // Where the DNS proxy listens (the redirector sends port 53 there).
    static constexpr uint16_t kDnsProxyPort = 5353;
    // How long the shut-down waits for the loader listener before it says so in the log.
    static constexpr uint32_t kLoaderStopMs = 3000;

    InterimMainDialog(DesktopApplication& app, platform::ui::WindowSystem& system, SimpleTray& tray,
                      const Options& options);
    ~InterimMainDialog() override;

    bool create() override;
    WindowHandle windowHandle() override { return window; }
    void startupActions() override;
    void autoConnect() override;
    uint32_t loadLink(const Link& link, std::string& openTarget, std::string& errorText,
                      const std::string& exceptAddresses) override;
    void getAccessPoints(std::list<std::string>& out) override;
    void destroyWindow() override;
    void shutDownSession() override;

    intptr_t handleMessage(platform::ui::Message& message) override;

private:
    void showTrayMenu();

    DesktopApplication& app;
    platform::ui::WindowSystem& system;
    SimpleTray& tray;
    Options options;
    platform::ui::WindowId window = 0;
    std::unique_ptr<LocalAddresses> localAddresses;
    std::unique_ptr<ProxyClient> client;
    // The session worker: one load at a time, while the GUI thread keeps its loop running.
    std::thread loader;
    // Serves the loader protocol: loads other programs and a second copy ask for.
    std::thread loaderListener;
};
