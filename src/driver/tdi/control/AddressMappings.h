#pragma once

// The mappings the controller registers for its tunnels' own traffic: incoming-UDP mappings,
// one per key, and local-to-original mappings, appended as they come.

#include "driver/common/AddressMapping.h"
#include "driver/kshim/base/KernelTypes.h"

namespace zoclient {

struct DriverGlobals;

// Each takes the lock itself. Without a controller an addition is ignored.
kshim::NTSTATUS add_incoming_udp_mapping(DriverGlobals* globals, const AddressMapping& mapping);
void remove_incoming_udp_mapping(DriverGlobals* globals, const EndpointAddress& key);
kshim::NTSTATUS add_local_to_org_mapping(DriverGlobals* globals, const AddressMapping& mapping);
// Removes the first mapping whose key and original peer are the given ones.
void remove_local_to_org_mapping(DriverGlobals* globals, const AddressMapping& mapping);

} // namespace zoclient
