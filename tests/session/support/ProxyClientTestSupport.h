#pragma once

// A ProxyClient over the fakes of the desktop application, with stand-in tunnels whose counters
// the test sets, for the hub's and the listeners' tests.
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
    void getStatistics(TrafficCounters& total) override;
    void stop() override {}
    uint32_t getLocalAddress() override { return 0; }
    uint16_t getLocalPort() override { return 0; }

    std::atomic<uint32_t> connections;
    std::atomic<uint32_t> address;
};

struct ProxyClientHarness {
    ProxyClientHarness();

    // A loaded configuration of host and port; its tunnel reports connections and address.
    CountingTunnel* load(const std::string& host, uint16_t port, uint32_t connections = 0,
                         uint32_t address = 0);

    FakeAmbrel app;
    NoLocalAddresses localAddresses;
    std::atomic<int> registrations{0};
    std::unique_ptr<ProxyClient> client;
};
