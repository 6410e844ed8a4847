#pragma once

#include "platform/net/EventWaker.h"
#include "platform/net/Resolve.h"
#include "testap/ApService.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testap {

// Answers DNS_QUERY 19 [kind][message] on a client channel: sends the message to the configured
// resolver (kind 1: the DNS server, kind 2: the WINS server) and returns its answer unchanged as
// DNS_RESPONSE 20 on that channel; ALERT 8 (1032067) when there is no such server, it cannot be
// reached or no answer came in time. Servers must be loopback addresses: the test Access Point
// relays nowhere else.
class ApDnsForwarder : public ApService {
public:
    static constexpr uint32_t kNoResponse = 1032067;
    static constexpr uint8_t kKindDns = 1;
    static constexpr uint8_t kKindWins = 2;

    struct Config {
        std::string dnsAddress; // dotted; empty: none
        uint16_t dnsPort = 53;
        std::string winsAddress;
        uint16_t winsPort = 137;
        int timeoutMs = 20000; // on platform::Clock's monotonic time
    };

    explicit ApDnsForwarder(Config config);
    ~ApDnsForwarder() override;
    ApDnsForwarder(const ApDnsForwarder&) = delete;
    ApDnsForwarder& operator=(const ApDnsForwarder&) = delete;

    // One forwarder per connection; created points (when given) receives each one made.
    static ApServiceFactory factory(Config config, std::function<void(ApDnsForwarder*)> created = {});

    bool handle(ApConnection& connection, const ApRecord& record) override;
    void stop() override;
    // Makes the worker look at the clock now (after a test moved it).
    void wakeUp() { wake.signal(); }

private:
    struct Query {
        ApConnection* connection = nullptr;
        uint16_t channel = 0;
        int socket = -1;
        platform::Ipv4Endpoint server; // network order
        int64_t deadline = 0;
    };

    // A loopback server for the kind, or false.
    bool serverFor(uint8_t kind, platform::Ipv4Endpoint& server) const;
    void serve();
    // Under mutex: one query answered or given up; its socket closed.
    void finish(size_t index);

    const Config config;
    platform::EventWaker wake;
    std::mutex mutex; // guards everything below
    std::vector<Query> queries;
    bool stopping = false;
    std::thread worker;
};

} // namespace testap
