#pragma once

#include "launcher/CZARLauncherActiveXApp.h"
#include "sysint/QuillonInstance.h"
#include "sysint/driver/DriverController.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class Ambrel;
class InstallDriver;
class LocalAddresses;
class RegisterDns;

// What the session controller is given of its neighbours: the desktop application, system
// integration and the endpoint-check launcher. The program passes the real ones; tests pass fakes.
struct ProxyClientServices {
    Ambrel* app = nullptr;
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
};
