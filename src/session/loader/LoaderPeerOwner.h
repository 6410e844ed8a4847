#pragma once

#include "platform/net/Resolve.h"

#include <cstdint>

// Whether the socket at the other end belongs to the user the loader serves, as the kernel knows
// it; what cannot be identified is refused. Refusals are logged.
namespace loader {

uint32_t programUid();
bool connectionOwnedBy(int socket, uint32_t uid);
// A datagram from sender to receiver (network order), both on this machine.
bool datagramSenderOwnedBy(const platform::Ipv4Endpoint& sender, const platform::Ipv4Endpoint& receiver,
                           uint32_t uid);

} // namespace loader
