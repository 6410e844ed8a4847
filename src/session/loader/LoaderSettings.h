#pragma once

#include "session/loader/LoaderProtocol.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Where the loader listens, whom it serves and how much it holds. Tests bind port 0 (any free
// port) by giving the range 0 to 0.
struct LoaderSettings {
    std::string address = "127.0.0.1";
    // Tried in turn, separately for UDP and TCP; when every one is held (by anyone: they are
    // fixed), the system chooses a free one, so a user who holds them all cannot stop the loader.
    uint16_t firstPort = loader::kFirstPort;
    uint16_t lastPort = loader::kLastPort;
    // Where the UDP port and the datagrams' token are written for this user's second instances
    // once the port is bound (removed when the loader ends); empty: nowhere.
    std::string portFile;
    // The token every datagram must start with; none: a random one of each open.
    std::optional<loader::DatagramToken> token;
    // Only sockets of this user are served; none: the program's effective user.
    std::optional<uint32_t> ownerUid;
    // From accepting a connection to its complete LOAD; the same limit a blocking read had, well
    // above what a local launcher needs, short enough that idle connections do not pile up.
    int requestTimeoutMs = 5000;
    // Connections whose LOAD has not arrived yet. At the bound the oldest of them is closed for
    // the newcomer, so a flood of idle connections delays a well-behaved peer by at most one
    // request time-out instead of locking it out.
    std::size_t maxWaitingPeers = 128;
    // Connections that hold a loaded configuration. At the bound a further LOAD over TCP gets a
    // failure reply. Both bounds together keep the loader far below the descriptor limit.
    std::size_t maxLoadedPeers = 256;
    // After accept fails (no descriptors left), the listener rests this long before it is watched
    // again, rather than waking the loop for the same failure at once.
    int acceptPauseMs = 1000;
    // Told the ports (host order) once both sockets listen; may be null.
    std::function<void(uint16_t udpPort, uint16_t tcpPort)> bound;
};
