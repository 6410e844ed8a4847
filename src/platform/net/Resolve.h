#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One IPv4 address of a host, ready for a TCP connect: both fields in network byte order, as in a
// sockaddr_in.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
};

// The end-point as the sockets API takes it.
sockaddr_in toSockaddr(const Ipv4Endpoint& endpoint);

// Resolves a host name (or dotted address) to its IPv4 addresses for a TCP client connection.
// The port is given as decimal text and copied into every address. Returns 0 with the addresses
// in the resolver's order (none for a name without IPv4 addresses), or the Winsock number of the
// resolver's error: 11001 host not found, 11002 try again, 11003 non-recoverable failure, 11004 no
// data of the asked type, 10109 bad service, 10022 invalid argument, 8 out of memory.
int resolveTcpIpv4(const std::string& host, uint16_t port, std::vector<Ipv4Endpoint>& out);

} // namespace platform
