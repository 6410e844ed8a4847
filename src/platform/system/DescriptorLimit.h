#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Raises the soft limit of open descriptors to the hard limit. Desktops start programs with a
// soft limit of 1024, which a configuration of some hundred resources (each with its listeners,
// connections and wake-ups) can exhaust; the hard limit is what the administrator allows.
// Returns the soft limit in force afterwards (the old one when raising failed, which is logged by
// the caller if it matters).
uint64_t raiseDescriptorLimit();
// As above, to at most `most`: a soft limit above it (the hard one a service manager gives, say) is
// lowered to it, for a process whose cost grows with the numbers it may hold.
uint64_t raiseDescriptorLimit(uint64_t most);
// The soft limit in force (UINT64_MAX when unlimited or unknown).
uint64_t descriptorLimit();
// The descriptors open in the process: costs what is open, not the limit.
size_t openDescriptors();

// Whether reserve descriptors or more are still free below the soft limit. Takes none to count
// them, so other threads never find the process out of descriptors because of it.
bool descriptorRoomLeft(unsigned reserve);

} // namespace platform
