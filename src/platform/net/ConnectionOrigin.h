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

} // namespace platform
