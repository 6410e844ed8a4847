#pragma once

#include <cstdint>

namespace platform {

// Raises the soft limit of open descriptors to the hard limit. Desktops start programs with a
// soft limit of 1024, which a configuration of some hundred resources (each with its listeners,
// connections and wake-ups) can exhaust; the hard limit is what the administrator allows.
// Returns the soft limit in force afterwards (the old one when raising failed, which is logged by
// the caller if it matters).
uint64_t raiseDescriptorLimit();

// Whether reserve descriptors or more are still free below the soft limit. Takes none to count
// them, so other threads never find the process out of descriptors because of it.
bool descriptorRoomLeft(unsigned reserve);

} // namespace platform
