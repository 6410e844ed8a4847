/*
 * Makes a ProxyClient over fakes and puts configurations straight into it, so its tests need no
 * real load.
 */
#include "session/support/ProxyClientTestSupport.h"

#include "base/net/TrafficCounters.h"
#include "base/objects/CountedPtr.h"
#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "qrtp/dnsproxy/LocalAddresses.h"
#include "qrtp/tunnel/QRTPTunnel.h"
#include "session/config/ConfigCache.h"
#include "session/hub/ProxyClient.h"
#include "sysint/dns/RegisterDns.h"

#include <atomic>
#include <memory>
#include <string>

// Connections are counted one by one, so 3 takes three increments. They are gathered in a local
// object and then added, because total may already hold the figures of other tunnels.
void CountingTunnel::getStatistics(TrafficCounters& total) {
    TrafficCounters mine;
    for (uint32_t i = 0; i < connections; ++i)
        mine.incrementConnectionCount();
    mine.setAcquiredAddress(address);
    total += mine;
}

ProxyClientHarness::ProxyClientHarness() {
    ProxyClientServices services;
    services.app = &app;
    services.localAddresses = &localAddresses;
    services.dnsProxyPort = 0; // any free port
    services.computerName = [] { return std::string("workstation"); };
    // Counts the request and hands back a null pointer, so no RegisterDns object is ever made.
    services.makeRegisterDns = [this] {
        ++registrations;
        return std::unique_ptr<RegisterDns>();
    };
    client = std::make_unique<ProxyClient>(services);
}

CountingTunnel* ProxyClientHarness::load(const std::string& host, uint16_t port, uint32_t connections,
                                         uint32_t address) {
    CountedPtr<ConfigCache> configuration(new ConfigCache);
    configuration->host = host;
    configuration->port = port;
    // The configuration's Reference holds the tunnel; the returned pointer is for changing its
    // counters while the configuration lives.
    auto* tunnel = new CountingTunnel(connections, address);
    configuration->tunnels.push_back(Reference<QRTPTunnel>(tunnel));
    ProxyClientTestAccess::addConfiguration(*client, configuration);
    return tunnel;
}
