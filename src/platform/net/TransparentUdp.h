#pragma once

// Datagrams the kernel redirected to this machine's own socket (nftables tproxy): receiving them
// with the destination their sender addressed, and answering from that destination as if it had
// answered itself. Both need CAP_NET_ADMIN (IP_TRANSPARENT).

#include "platform/net/Resolve.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// A non-blocking, close-on-exec UDP socket bound to `at` (network order; port 0 lets the system
// choose) that takes datagrams addressed elsewhere and tells each one's original destination.
// -1 with errno.
int openTransparentUdpReceiver(const Ipv4Endpoint& at);

// Reads one datagram without waiting: its length (cut to the buffer's size), or -1 with errno
// (EAGAIN when none is queued). The original destination is the receiver's own address when the
// kernel gave none.
ssize_t receiveRedirectedDatagram(int socket, void* buffer, size_t size, Ipv4Endpoint& source,
                                  Ipv4Endpoint& originalDestination);

// Sends one datagram to `to` with `from` (any address, local or not) as its source, from a socket
// made for this one send, carrying the firewall mark given (0: none). False with errno.
bool sendDatagramFrom(const Ipv4Endpoint& from, const Ipv4Endpoint& to, const void* bytes, size_t length,
                      uint32_t mark = 0);

// The local end a socket is bound to; zeros when it has none.
Ipv4Endpoint boundEndpoint(int socket);

} // namespace platform
