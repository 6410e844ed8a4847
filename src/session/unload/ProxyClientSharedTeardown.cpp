/*
 * Stops the parts that serve all configurations together: the DNS proxy, the name registration,
 * the driver controller and the helpers of the server entries. The first three are released under
 * listLock and their members emptied, so a repeated call finds nothing left to do.
 */
#include "base/net/TrafficCounters.h"
#include "base/threads/ScopedLock.h"
#include "qrtp/dnsproxy/DNSProxy.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "session/hub/ProxyClient.h"
#include "session/unload/TeardownStep.h"
#include "sysint/dns/RegisterDns.h"

void ProxyClient::stopDnsProxy() {
    ScopedLock guard(&listLock);
    Reference<DNSProxy> proxy;
    {
        std::lock_guard<std::mutex> proxyGuard(dnsProxyLock);
        // Moving the proxy out under dnsProxyLock hides it from users of that lock, while the stop
        // below runs without it.
        proxy = std::move(dnsProxy);
    }
    if (!proxy)
        return;
    // The driver forgets the proxy's addresses before the proxy stops answering on them.
    if (driverController) {
        runTeardownStep("DNS proxy address removal", [this] {
            driverController->clearDnsProxyAddress();
            driverController->clearNetbiosProxyAddress();
        });
    }
    runTeardownStep("DNS proxy stop", [&] { proxy->stop(); });
}

void ProxyClient::releaseNameRegistration() {
    ScopedLock guard(&listLock);
    runTeardownStep("name registration removal", [this] { nameRegistration.reset(); });
}

void ProxyClient::releaseDriverController() {
    ScopedLock guard(&listLock);
    if (!driverController)
        return;
    runTeardownStep("driver deactivation", [this] {
        if (driverController->openDevice())
            driverController->deactivateDriver();
    });
    // Reached even if the step above failed, as runTeardownStep logs the error and returns.
    driverController.reset();
}

// Entries are taken off the list under entriesLock and their helpers stopped after it: engine
// threads may be waiting for that lock while a helper's thread ends.
void ProxyClient::stopServerEntries() {
    std::list<std::shared_ptr<ServerEntry>> entries;
    {
        std::lock_guard<std::mutex> guard(entriesLock);
        entries.swap(serverEntries);
    }
    for (const std::shared_ptr<ServerEntry>& entry : entries) {
        if (!entry->helper)
            continue;
        entry->helper->stop();
        // A thread that still holds the entry, as logOffIfLast may, then finds no helper to call.
        entry->helper = nullptr;
    }
}
