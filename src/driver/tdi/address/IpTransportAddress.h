#pragma once

// The IPv4 end-point inside a TRANSPORT_ADDRESS that an application or a transport handed over.
// Nothing is read before the bytes are known to be there and to describe an IP address.

#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>

namespace zoclient {

struct EndpointPair;

// Count, length and type, then port and address: the bytes an IP transport address occupies.
constexpr uint32_t IP_TRANSPORT_ADDRESS_SIZE = 22;

// True for an address of type IP whose first entry is at least 14 bytes long and lies within
// `length` bytes; *endpoint then holds its address and port in host order.
bool read_ip_transport_address(const void* address, kshim::LONG length, EndpointPair* endpoint);
// Overwrites the port and address of an address read_ip_transport_address accepted.
void write_ip_transport_address(void* address, const EndpointPair& endpoint);
// A pool copy of an accepted address that shows `endpoint` in place of its own; none when the pool
// has none.
void* copy_ip_transport_address(const void* address, kshim::LONG length, const EndpointPair& endpoint);
void free_ip_transport_address(void* copy);

// A host-order address as the sockets API keeps it in memory: most significant byte first.
uint32_t network_order_address(uint32_t hostAddress);

} // namespace zoclient
