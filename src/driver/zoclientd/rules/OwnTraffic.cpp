/*
 * Recognises loopback destinations and sockets the daemon itself holds.
 */
#include "driver/zoclientd/rules/OwnTraffic.h"

#include <arpa/inet.h>
#include <unistd.h>

namespace zoclientd {

bool isLoopback(const platform::Ipv4Endpoint& endpoint) {
    return (ntohl(endpoint.address) >> 24) == 127;
}

bool heldByDaemon(int process) {
    return process == getpid();
}

} // namespace zoclientd
