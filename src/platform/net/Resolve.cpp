#include "platform/net/Resolve.h"

#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

namespace {

// The Winsock numbers the rest of the program knows resolver failures by.
int winsockNumberOf(int gaiError) {
    switch (gaiError) {
    case EAI_NONAME:
        return 11001; // WSAHOST_NOT_FOUND
    case EAI_AGAIN:
        return 11002; // WSATRY_AGAIN
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return 11004; // WSANO_DATA
    case EAI_MEMORY:
        return 8; // WSA_NOT_ENOUGH_MEMORY
    case EAI_SERVICE:
        return 10109; // WSATYPE_NOT_FOUND
    case EAI_BADFLAGS:
    case EAI_FAMILY:
    case EAI_SOCKTYPE:
        return 10022; // WSAEINVAL
    default:
        return 11003; // WSANO_RECOVERY: EAI_FAIL, EAI_SYSTEM and anything new
    }
}

} // namespace

int resolveTcpIpv4(const std::string& host, uint16_t port, std::vector<Ipv4Endpoint>& out) {
    out.clear();
    // A client lookup: IPv4 stream addresses for TCP. The passive flag only matters for a null
    // host and IPv4-mapped results only for IPv6, so neither is asked for; nor is AI_ADDRCONFIG,
    // which would fail "localhost" where loopback is the only interface. The service is numeric,
    // so the port is never looked up as a service name.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* result = nullptr;
    const int error = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &result);
    if (error != 0)
        return winsockNumberOf(error);
    for (const addrinfo* a = result; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr || a->ai_addrlen < sizeof(sockaddr_in))
            continue;
        sockaddr_in in;
        std::memcpy(&in, a->ai_addr, sizeof in);
        out.push_back(Ipv4Endpoint{in.sin_addr.s_addr, in.sin_port});
    }
    freeaddrinfo(result);
    return 0;
}

sockaddr_in toSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = endpoint.address;
    address.sin_port = endpoint.port;
    return address;
}

} // namespace platform
