#pragma once

#include "launcher/api/CZARLauncherActiveXApp.h"
#include "session/drives/MapDriveServices.h"
#include "sysint/QuillonInstance.h"
#include "sysint/dns/DnsCacheRestart.h"
#include "sysint/driver/DriverController.h"
#include "sysint/proxy/ProxyDetect.h"
#include "sysint/update/UpdateHelper.h"
#include "sysint/update/UpdateSettings.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class DesktopApplication;
class InstallDriver;
class LocalAddresses;
class RegisterDns;

// What the session controller is given of its neighbours: the desktop application, system
// integration and the endpoint-check launcher. The program passes the real ones; tests pass fakes.
struct ProxyClientServices {
    DesktopApplication* app = nullptr;
    DriverControllerFactory makeDriverController;
    InstallDriver* installer = nullptr;
    QuillonInstanceFactory makeQuillon;
    std::function<std::unique_ptr<RegisterDns>()> makeRegisterDns;
    LauncherFactory makeLauncher;
    LocalAddresses* localAddresses = nullptr; // for the DNS proxy
    // The computer's name (workstation information); empty when unknown.
    std::function<std::string()> computerName;
    // Where the DNS proxy listens on 127.0.0.1 (the driver redirects port 53 to it).
    uint16_t dnsProxyPort = 5353;
    // How long an endpoint check waits for the scan result.
    uint32_t scanResultTimeoutMs = 180000;

    // --- loading
    // The machine's web proxy for an Access Point host ("host:port"); false: connect directly.
    std::function<bool(const char* host, std::string& proxy)> detectProxy = ProxyDetect::getProxy;
    // The automatic-update server ("" when none) and the making of an Access Point into it.
    std::function<std::string()> getAutoUpdateServer = UpdateSettings::getAutoUpdateServer;
    std::function<bool(const char* server, uint16_t port)> setAutoUpdateServer =
        UpdateSettings::setAutoUpdateServer;
    // The pause before a fallback configuration is loaded.
    std::function<void(uint32_t milliseconds)> fallbackPause = [](uint32_t milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    };

    // --- building
    // Reloads the DNS client after a build changed the DNS proxy; false with the error text when
    // the reload cannot start. The real one flushes this machine's resolver cache.
    std::function<bool(const DnsCacheRestartContext& context, std::string& error)> restartDnsCache =
        [](const DnsCacheRestartContext& context, std::string& error) {
            return startRestartDnsCacheThread({}, error, context);
        };

    // --- commands
    // Starts a program or opens a document (UpdateHelper::__ShellExecute's arguments and results).
    std::function<int(void* owner, const char* verb, const char* file, const char* parameters,
                      const char* directory, int showCmd)>
        shellExecute = UpdateHelper::__ShellExecute;

    // --- mapped drives
    MapDriveServices drives;
};
