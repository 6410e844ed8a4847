/*
 * Holds the driver's part in a build, in three steps at different times. The device is opened
 * before the tunnels are made, the need for a restart is checked after them, and the access point,
 * firewall policy and exceptions are handed over once the configuration is listed. Each step may
 * throw, and buildUnderLock then rolls the build back.
 */
#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "platform/registry/Registry.h"
#include "session/SessionErrors.h"
#include "session/build/ConfigBuild.h"

#include <vector>

namespace {

constexpr unsigned kReconfiguringDriverText = 48044;
// Present from the driver's installation until the computer restarts.
constexpr const char* kDriverInstalledKey = "Software\\Tarnhollow\\driver_installed\\";

bool driverInstalledSinceRestart() {
    // Only the key's presence counts; a key that cannot be opened for whatever reason reads as not
    // installed.
    platform::HKEY key = nullptr;
    if (platform::regOpenKey(platform::HKEY_LOCAL_MACHINE, kDriverInstalledKey, platform::KEY_READ, &key) !=
        platform::kRegSuccess)
        return false;
    platform::regCloseKey(key);
    return true;
}

} // namespace

void ProxyClient::buildDriverSetup(ConfigBuild& build) {
    const ConfigCache& config = *build.config;
    // Only dynamic resources need the driver. A configuration without them leaves it alone and at
    // most gets a warning about features that will have no effect.
    if (config.hasDynamicResource()) {
        setupDriver(build.progress);
        if (!driverController || !driverController->openDevice())
            throw Ezo(session::kDriverNotOpened);
        return;
    }
    const bool ruledAndLookedUp =
        !config.incomingRules.empty() && !config.outgoingRules.empty() && !config.localLookups.empty();
    if ((config.acquireIp || config.dnsForwarding || config.winsForwarding) && !ruledAndLookedUp)
        LOG_WARNING("Configuration: %s, contains features available only for dynamic tunnels",
                    config.name.c_str());
}

// Only a configuration with incoming or outgoing rules is held back. The user gets the alert here,
// and the throw ends the load.
void ProxyClient::checkRestartNeeded(const ConfigCache& config) {
    if ((config.incomingRules.empty() && config.outgoingRules.empty()) || !driverInstalledSinceRestart())
        return;
    const Ezo error(session::kRestartComputer);
    onAlert(error);
    throw error;
}

void ProxyClient::configureDriver(ConfigBuild& build) {
    if (!driverController)
        return;
    const ConfigCache& config = *build.config;
    LOG_INFO("Configuring Driver");
    showBuildProgress(build, 50, kReconfiguringDriverText);
    driverController->addAccessPoint(config.handle, build.host, build.port, build.load.checksum);
    driverController->addFirewallPolicy(config.handle, config.appFilterRegistry, config.incomingRules,
                                        config.outgoingRules);
    driverController->refreshConnections();
    std::vector<DriverController::ExceptionRange> exceptions;
    for (const AddressRange& range : build.exceptions)
        exceptions.push_back({range.from, range.to});
    // Activation comes after the access point and policy are in place. The exceptions are never
    // empty, since parseExceptionRanges always appends its closing range.
    if (!driverController->activateDriver(std::move(exceptions)))
        throw Ezo(session::kDriverNotActivated, "Error", "Could not activate the driver");
}
