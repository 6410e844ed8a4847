#pragma once

#include "platform/net/Resolve.h"

#include <cstddef>
#include <cstdint>

namespace platform {

// The steps of a listening socket one at a time, for callers that bind before they listen and serve
// their sockets from one poll loop. Errors are Windows numbers as in Socket.h.

// A port or address as an Ipv4Endpoint keeps it (network order) from host order, and back.
uint16_t portToNetwork(uint16_t port);
uint16_t portFromNetwork(uint16_t port);
uint32_t addressToNetwork(uint32_t address);
uint32_t addressFromNetwork(uint32_t address);

// Binds a socket to a local endpoint (network order in the struct); 0 or an error (10048 in use,
// 10049 address not available, 10013 access).
uint32_t bindSocket(int socket, const Ipv4Endpoint& local);
// Lets a TCP listener bind its port while connections of an earlier one linger in TIME_WAIT; a
// port with a listening socket stays refused. Never for UDP, where it would share the port. 0 or an
// error.
uint32_t setReuseAddress(int socket);
// The longest queue of connections waiting for accept() that the system allows (SOMAXCONN; the
// kernel caps it further at net.core.somaxconn). Every listener asks for it: a burst of connections
// while its owner is busy must wait in the queue, not be dropped (a dropped handshake costs the
// program a retransmission, a second and more).
constexpr int kMaxListenBacklog = 4096;
// Starts listening on a bound TCP socket; 0 or an error.
uint32_t listenSocket(int socket, int backlog);
// Non-blocking on or off; 0 or an error.
uint32_t setNonBlocking(int socket, bool on);
// One receive that never waits: bytes (>0), 0 when the peer closed, -1 with error (10035 would block).
int receiveNow(int socket, void* buffer, std::size_t capacity, uint32_t& error);
// Accepts a pending connection without waiting; kInvalidSocket with error (10035 none pending).
// The listener is left non-blocking; the new socket is blocking and close-on-exec.
int acceptNow(int listener, Ipv4Endpoint& peer, uint32_t& error);

} // namespace platform
