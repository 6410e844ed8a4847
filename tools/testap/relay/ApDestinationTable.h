#pragma once

#include "platform/net/Resolve.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testap {

struct ApConnectRequest;

// Where the test Access Point relays a flow: a host (a name or a dotted address) and port the client asks
// for, per protocol, mapped to a target on this machine. Targets are loopback addresses (127.0.0.0/8) or
// addresses of test networks allowed beforehand, and nothing else: the Access Point never connects anywhere a
// test did not name.
struct ApDestination {
    uint8_t protocol = 1; // 1 TCP, 2 UDP, as in the connect request
    std::string host;
    uint16_t port = 0;
    platform::Ipv4Endpoint target; // network order
};

class ApDestinationTable {
public:
    // Lets targets lie in a test network (address network order), which must lie inside 10/8, 172.16/12,
    // 192.168/16 or 198.18/15. False, with why, for any other.
    bool allowNetwork(uint32_t address, uint8_t prefixLength, std::string& why);
    // False, with why, when the host is not a name or address, a port is 0, the target is neither loopback
    // nor allowed, or the same protocol, host and port are there already.
    bool add(const ApDestination& destination, std::string& why);

    // The target for a named host (names match without regard to case) or a dotted address.
    std::optional<platform::Ipv4Endpoint> findByHost(uint8_t protocol, const std::string& host,
                                                     uint16_t port) const;
    // The first target added for that port, whatever its host.
    std::optional<platform::Ipv4Endpoint> findByPort(uint8_t protocol, uint16_t port) const;
    // The target a connect request asks for: kind 4 by port alone, kind 5 by its name, kind 6 by its address
    // and then by the name that came with it.
    std::optional<platform::Ipv4Endpoint> find(const ApConnectRequest& request) const;

    // Reads the lines of a destinations file:
    //   tcp|udp HOST PORT TARGET-ADDRESS:TARGET-PORT
    //   allow ADDRESS[/PREFIX]
    // Blank lines and text from "#" on are skipped; allow lines count wherever they stand. Throws
    // std::runtime_error ("line N: why") at the first bad line, having added nothing.
    void addLines(const std::string& text);
    // The same from a file; the error names the file.
    void addFile(const std::string& path);

    std::vector<ApDestination> entries() const;

private:
    struct Network {
        uint32_t address; // host order, masked
        uint32_t mask;    // host order
    };

    bool targetAllowed(uint32_t address) const;

    mutable std::mutex mutex;
    std::vector<Network> networks;
    std::vector<ApDestination> destinations;
};

} // namespace testap
