#pragma once

#include "driver/common/AddressMapping.h"
#include "driver/tdi/tables/ObjectTableEntry.h"

namespace zoclient {

struct DriverGlobals;

// Under the lock: the mapping of the tunnel socket a datagram came from (a key address of 0
// stands for any address), or none. Mappings stay until the controller removes them.
const AddressMapping* find_incoming_udp_mapping(DriverGlobals* globals, EndpointPair source);
// The original sender a mapping shows.
EndpointPair original_sender(const AddressMapping& mapping);

} // namespace zoclient
