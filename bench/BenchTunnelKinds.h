#pragma once

// Every kind of tunnel the client runs, started as the tests start them (no session controller
// exists yet) against an Access Point on localhost, with small stand-ins for the privileged service
// and the computer's address table.
#include "BenchClient.h"
#include "OurTunnelPath.h"

#include "base/objects/Reference.h"
#include "qrtp/dnsproxy/DNSProxy.h"
#include "qrtp/dnsproxy/LocalAddresses.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "qrtp/reversed/QRTPTunnelReversed.h"
#include "qrtp/udp/QRTPTunnelUDP.h"
#include "sysint/QuillonInstance.h"

#include <arpa/inet.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// The privileged service as far as the reverse tunnel needs it: every address is granted.
class GrantingQuillon : public QuillonInstance {
public:
    bool acquire(uint32_t, uint32_t, const std::string&, uint32_t&, uint32_t&) override { return true; }
    bool release(uint32_t, uint32_t) override { return true; }
    static QuillonInstanceFactory factory() {
        return [] { return std::unique_ptr<QuillonInstance>(new GrantingQuillon()); };
    }
};

// No address of the computer is local to the DNS proxy.
class NoLocalAddresses : public LocalAddresses {
public:
    bool isLocalAddress(uint32_t) override { return false; }
    bool isLocalBroadcastAddress(uint32_t) override { return false; }
};

struct TunnelKind {
    std::string name;
    // Starts the kind and brings it to its idle state; what it returns keeps it running.
    std::function<std::vector<std::shared_ptr<void>>(uint16_t apPort, uint16_t sinkPort)> start;
};

inline const uint8_t kBenchDigest[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

inline std::vector<TunnelKind> tunnelKinds() {
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    return {
        {"fixed TCP, one idle connection",
         [](uint16_t apPort, uint16_t sinkPort) {
             auto tunnel = std::make_shared<OurTunnel>(apPort, sinkPort);
             auto sockets = std::make_shared<std::vector<int>>(openEchoedConnections(tunnel->port(), 1));
             std::shared_ptr<void> closer(nullptr, [sockets](void*) {
                 for (int socket : *sockets)
                     platform::closeSocket(socket);
             });
             return std::vector<std::shared_ptr<void>>{tunnel, closer};
         }},
        {"dynamic TCP",
         [loopback](uint16_t apPort, uint16_t) {
             return std::vector<std::shared_ptr<void>>{
                 std::make_shared<StartedTunnel>(new QRTPTunnelTCP("localhost", apPort, loopback, 0))};
         }},
        {"fixed UDP",
         [loopback](uint16_t apPort, uint16_t) {
             return std::vector<std::shared_ptr<void>>{std::make_shared<StartedTunnel>(
                 new QRTPTunnelUDP("localhost", apPort, "dns.bench", 53, loopback, 0))};
         }},
        {"reverse tunnel, address acquired",
         [](uint16_t apPort, uint16_t) {
             auto tunnel = std::make_shared<StartedTunnel>(
                 new QRTPTunnelReversed("localhost", apPort, kBenchDigest, GrantingQuillon::factory()));
             if (tunnel->as<QRTPTunnelReversed>().acquireAddress(10000) != 0)
                 throw std::runtime_error("the reverse tunnel acquired no address");
             return std::vector<std::shared_ptr<void>>{tunnel};
         }},
        {"session helper, keep-alive on",
         [](uint16_t apPort, uint16_t) {
             auto tunnel =
                 std::make_shared<StartedTunnel>(new QRTPTunnelHelper("localhost", apPort, kBenchDigest));
             tunnel->as<QRTPTunnelHelper>().setKeepAlive(1);
             return std::vector<std::shared_ptr<void>>{tunnel};
         }},
        {"DNS proxy, forwarding on",
         [loopback](uint16_t apPort, uint16_t) {
             auto addresses = std::make_shared<NoLocalAddresses>();
             auto* proxy = new DNSProxy(loopback, 0, *addresses);
             proxy->setServer("localhost", apPort);
             proxy->setDnsForwarding(true);
             // The table outlives the proxy: the proxy's holder goes first.
             return std::vector<std::shared_ptr<void>>{std::make_shared<StartedTunnel>(proxy), addresses};
         }},
    };
}

} // namespace bench
