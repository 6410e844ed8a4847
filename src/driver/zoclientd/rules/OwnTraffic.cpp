#include "driver/zoclientd/rules/OwnTraffic.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>

namespace zoclientd {

bool isLoopback(const platform::Ipv4Endpoint& endpoint) {
    return (ntohl(endpoint.address) >> 24) == 127;
}

bool heldByDaemon(const platform::SocketPeer& peer) {
    return std::find(peer.processIds.begin(), peer.processIds.end(), getpid()) != peer.processIds.end();
}

} // namespace zoclientd
