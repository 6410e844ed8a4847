#pragma once

// What the outbound handlers keep on an entry: its place on a connection list and its rules.

#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>

struct IPRangeRule;

namespace zoclient {

struct DriverGlobals;
struct ObjectTableEntry;

// Under the lock: puts the entry on the outgoing list of its protocol unless its bit says it is
// there; STATUS_INSUFFICIENT_RESOURCES when the pool has no holder.
kshim::NTSTATUS add_to_outgoing_list(DriverGlobals* globals, ObjectTableEntry* entry);

// Under the lock: the entry's rules become a copy of `rules`, unless it holds the same list already.
kshim::NTSTATUS replace_entry_rules(ObjectTableEntry* entry, const IPRangeRule* rules, uint32_t count);

} // namespace zoclient
