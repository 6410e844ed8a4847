#pragma once

// The IPv4 end-point of a TRANSPORT_ADDRESS that the transport or an application hands over, read
// and written through its bytes once its length, count, address type and address length show that
// it holds one.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/tdi/tables/ObjectTableEntry.h"

namespace zoclient {

// False, and *endpoint untouched, when the address is not a readable IPv4 one.
bool read_ip_transport_address(const void* address, kshim::LONG length, EndpointPair* endpoint);
// Only on an address that read_ip_transport_address accepted.
void write_ip_transport_address(void* address, EndpointPair endpoint);
// A pool copy of an accepted address that shows `endpoint` in place of its own; none when the pool
// has none.
void* copy_ip_transport_address(const void* address, kshim::LONG length, EndpointPair endpoint);
void free_ip_transport_address(void* copy);

} // namespace zoclient
