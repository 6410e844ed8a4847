#pragma once

// Who may answer a query the proxy sent directly: the server and port it was sent to, or, for a
// broadcast NetBIOS query, a host of the network the broadcast reached. Anything else could be an
// off-path forgery.

#include "platform/net/Resolve.h"

#include <cstdint>

class LocalAddresses;

constexpr uint32_t LIMITED_BROADCAST = 0xFFFFFFFF;

// sender and server in network order (ports too).
bool isAnswerSource(const platform::Ipv4Endpoint& sender, const platform::Ipv4Endpoint& server,
                    bool broadcast, LocalAddresses& localAddresses);

// The sender (network order) lies in the network whose directed broadcast address is broadcast:
// it agrees with it on every bit above the broadcast's trailing one bits, and is not it.
bool isInBroadcastNetwork(uint32_t sender, uint32_t broadcast);

// The sender (network order) lies in a network of one of the computer's interfaces, as far as
// their broadcast addresses tell.
bool isOnLocalNetwork(uint32_t sender, LocalAddresses& localAddresses);
