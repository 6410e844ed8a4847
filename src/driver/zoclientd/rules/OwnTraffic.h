#pragma once

// What the redirection never brings to the daemon, and so never relays: a destination on loopback
// (the table lets those pass untranslated, the daemon's own listeners among them) and a socket the
// daemon holds itself. Either reached the daemon's listener straight; relaying it would send it
// there again, one relayed socket after another, until the daemon has no descriptor left.

#include "platform/net/Resolve.h"

namespace zoclientd {

// In network order.
bool isLoopback(const platform::Ipv4Endpoint& endpoint);
// Whether the process holding a socket is the daemon itself.
bool heldByDaemon(int process);

} // namespace zoclientd
