#pragma once

// A ProxyClient over the fakes of the desktop application, with stand-in tunnels whose counters
// the test sets, for the hub's and the listeners' tests.
#include "base/objects/CountedPtr.h"
#include "base/net/TrafficCounters.h"
#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "qrtp/tunnel/QRTPTunnel.h"
#include "session/config/ConfigCache.h"
#include "session/hub/ProxyClient.h"
#include "qrtp/dnsproxy/LocalAddresses.h"
#include "sysint/dns/RegisterDns.h"

#include <atomic>
#include <memory>
#include <string>

// No address is this computer's.
class NoLocalAddresses : public LocalAddresses {
public:
    bool isLocalAddress(uint32_t) override { return false; }
    bool isLocalBroadcastAddress(uint32_t) override { return false; }
};

// A tunnel that runs no thread and reports the counts it is given.
class CountingTunnel : public QRTPTunnel {
public:
    CountingTunnel(uint32_t connections, uint32_t address) : connections(connections), address(address) {}
    void run() override {}
    void getStatistics(TrafficCounters& total) override {
        TrafficCounters mine;
        for (uint32_t i = 0; i < connections; ++i)
            mine.incrementConnectionCount();
        mine.setAcquiredAddress(address);
        total += mine;
    }
    void stop() override {}
    uint32_t getLocalAddress() override { return 0; }
    uint16_t getLocalPort() override { return 0; }

    std::atomic<uint32_t> connections;
    std::atomic<uint32_t> address;
};

struct ProxyClientHarness {
    ProxyClientHarness() {
        ProxyClientServices services;
        services.app = &app;
        services.localAddresses = &localAddresses;
        services.dnsProxyPort = 0; // any free port
        services.computerName = [] { return std::string("workstation"); };
        services.makeRegisterDns = [this] {
            ++registrations;
            return std::unique_ptr<RegisterDns>();
        };
        client = std::make_unique<ProxyClient>(services);
    }

    // A loaded configuration of host and port; its tunnel reports connections and address.
    CountingTunnel* load(const std::string& host, uint16_t port, uint32_t connections = 0,
                         uint32_t address = 0) {
        CountedPtr<ConfigCache> configuration(new ConfigCache);
        configuration->host = host;
        configuration->port = port;
        auto* tunnel = new CountingTunnel(connections, address);
        configuration->tunnels.push_back(Reference<QRTPTunnel>(tunnel));
        ProxyClientTestAccess::addConfiguration(*client, configuration);
        return tunnel;
    }

    FakeAmbrel app;
    NoLocalAddresses localAddresses;
    std::atomic<int> registrations{0};
    std::unique_ptr<ProxyClient> client;
};
