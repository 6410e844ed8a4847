#pragma once

// Pool blocks the tables and held requests share the handling of.

#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>

namespace zoclient {

// A zeroed table of TABLE_BUCKET_COUNT chain heads; none when the pool has none.
void* allocate_bucket_table();
// Frees a rule list copy and clears its count, leaving both 0.
void free_rule_copy(void** rules, uint32_t* count);
// A pool copy of the first `count` IPRangeRule entries of a policy record whose length fits that
// count; none, with a count of 0, for no rules. STATUS_INSUFFICIENT_RESOURCES when the pool has none.
kshim::NTSTATUS copy_policy_rules(const uint8_t* record, uint32_t count, void** rules, uint32_t* stored);

} // namespace zoclient
