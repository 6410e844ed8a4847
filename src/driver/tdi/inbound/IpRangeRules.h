#pragma once

// The controller's rule list of an entry applied to a peer.

#include "driver/tdi/tables/ObjectTableEntry.h"

#include <cstdint>

namespace zoclient {

// Under the lock: whether the entry's rules accept the peer (host order); an empty list accepts.
bool ip_range_rules_accept(const ObjectTableEntry* entry, uint32_t peer);
// The same, storing the outcome as the entry's decision: for a connection, whose decision is
// about that one peer.
bool apply_ip_range_rules(ObjectTableEntry* entry, uint32_t peer);

} // namespace zoclient
