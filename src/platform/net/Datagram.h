#pragma once

#include "platform/net/Resolve.h"

#include <cstddef>
#include <cstdint>

namespace platform {

// UDP over IPv4. Errors are Windows numbers as in Socket.h; addresses and ports in an
// Ipv4Endpoint are in network byte order.

// A new IPv4 UDP socket (close-on-exec), or kInvalidSocket with error set.
int createUdpSocket(uint32_t& error);

// Lets the socket send to broadcast addresses; 0 or an error.
uint32_t setBroadcast(int socket, bool on);

// Receives one datagram: its full length, of which at most capacity bytes were stored (truncated
// tells when it was longer); -1 with error (10035 would block when nonblocking). from = the
// sender.
int receiveDatagram(int socket, void* buffer, std::size_t capacity, Ipv4Endpoint& from, bool& truncated,
                    uint32_t& error);

// Sends one datagram: bytes sent, or -1 with error.
int sendDatagram(int socket, const void* data, std::size_t size, const Ipv4Endpoint& to, uint32_t& error);

} // namespace platform
