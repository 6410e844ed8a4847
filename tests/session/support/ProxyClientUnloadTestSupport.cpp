/*
 * Makes a ProxyClient whose privileged service and driver controller record what they are asked,
 * so a test can check the steps of an unload. Configurations are added directly, without a build.
 * The driver's lines are read through driver while the client lives and from keptDriverCalls
 * afterwards.
 */
#include "session/support/ProxyClientUnloadTestSupport.h"

#include "base/net/TrafficCounters.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "fixtures/fakes/ProxyClientTestSupport.h"
#include "fixtures/log/CallRecord.h"
#include "fixtures/privileged/FakeDriverController.h"
#include "session/config/ConfigCache.h"
#include "sysint/QuillonInstance.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace unloadtest {

// Each instance refers back to this object, so the lines of all instances land in one record; it
// must outlive them.
QuillonInstanceFactory UnloadQuillon::factory() {
    return [this] { return std::make_unique<Instance>(*this); };
}

bool UnloadQuillon::Instance::removeDnsSuffix(uint32_t, const std::string& suffix) {
    owner.record("removeDnsSuffix " + suffix);
    return true;
}

bool UnloadQuillon::Instance::execute(uint32_t, const std::string& commandLine) {
    owner.record("execute " + commandLine);
    return true;
}

bool UnloadQuillon::Instance::releaseall(uint32_t) {
    owner.record("releaseall");
    return true;
}

void StandInTunnel::getStatistics(TrafficCounters& total) {
    total.addBytesReceived(received);
    total.addBytesSent(sent);
}

UnloadHarness::UnloadHarness() {
    ProxyClientServices services;
    services.app = &app;
    services.localAddresses = &localAddresses;
    services.dnsProxyPort = 0; // any free port
    services.makeQuillon = quillon.factory();
    client = std::make_unique<ProxyClient>(services);
    // The user confirms the shutdown commands, which Access Points he has not trusted ask for.
    app.desktopDialogs.onCommandAlert = [](const std::string&) { return dialog_result::kOk; };
    // The client owns the controller and driver only borrows it. The controller's destructor
    // writes into keptDriverCalls, which is declared before client and therefore still exists when
    // the client is destroyed.
    driver = ProxyClientTestAccess::setDriverController(
        *client, std::make_unique<KeptDriverController>(keptDriverCalls));
}

// Only host and port are set; the test fills in the rest through the returned pointer.
CountedPtr<ConfigCache> UnloadHarness::add(const std::string& host, uint16_t port) {
    CountedPtr<ConfigCache> configuration(new ConfigCache);
    configuration->host = host;
    configuration->port = port;
    ProxyClientTestAccess::addConfiguration(*client, configuration);
    return configuration;
}

std::vector<uintptr_t> UnloadHarness::restrictions() {
    std::vector<uintptr_t> out;
    for (const WindowMessage& message : app.windowMessages.posted())
        if (message.message == window_message::kRestrictPreferences && message.window == app.mainWindow)
            out.push_back(message.wParam);
    return out;
}

// Must be called while the client still has the controller. A line shorter than prefix does not
// match, and an empty prefix returns every line.
std::vector<std::string> UnloadHarness::driverCalls(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : driver->calls())
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    return out;
}

} // namespace unloadtest
