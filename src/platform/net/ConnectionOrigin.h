#pragma once

#include "platform/net/Resolve.h"

namespace platform {

// The end-points of an IPv4 TCP connection this socket accepted, as they were before the kernel's
// address translation changed them (its connection tracking keeps both): for a redirected
// connection, the application's own source and the destination it asked for. The translation moves
// the source to another port when its answer's end-points are taken by an earlier connection, so
// only this names the application's socket for certain. End-points in network order; false with
// errno when the kernel tracks no such connection. Needs CAP_NET_ADMIN.
bool connectionOrigin(int accepted, Ipv4Endpoint& source, Ipv4Endpoint& destination);

// Whether the kernel's connection tracking sends the connection from source to destination (network
// order) to `to` in place of the destination: a connect from the end-points of an earlier
// connection the redirect took, whose sockets went before the tracking saw it end, joins that
// connection and its redirect. The stale entry is then deleted, so that the next connect from those
// end-points is tracked and translated afresh. Needs CAP_NET_ADMIN.
bool dropRedirectTo(const Ipv4Endpoint& source, const Ipv4Endpoint& destination, const Ipv4Endpoint& to);

} // namespace platform
