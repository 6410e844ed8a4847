#pragma once

#include "base/ezo/Ezo.h"
#include "platform/net/Resolve.h"

#include <cstdint>

// Endpoints of the reverse tunnel: addresses in network order everywhere, ports in host order in
// the tunnel and in network order inside platform::Ipv4Endpoint.
platform::Ipv4Endpoint reversedEndpoint(uint32_t address, uint16_t hostPort);
uint16_t reversedHostPort(const platform::Ipv4Endpoint& endpoint);
// 127.0.0.1 in network order.
uint32_t reversedLoopbackAddress();
// An address that can never be one acquired from an Access Point: 0.0.0.0, loopback, multicast,
// reserved and the limited broadcast (network order).
bool isReservedAcquireAddress(uint32_t address);
// A socket call's failure: the code with the system's text of the error.
Ezo reversedSocketError(uint32_t code, uint32_t error);
